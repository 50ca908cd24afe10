/*
 * Runs a small TLS server on one background thread for tests of certificate checking. The
 * constructor builds key, certificate, context and listener, and fills in the answer before it
 * starts the thread, so the thread uses them without a lock. The thread then takes connections one
 * after another: handshake, read one request, send the fixed answer, close. Only the stop flag and
 * the two counters change after that, and they are atomic.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace zendra::test_support {

// An HTTPS server on 127.0.0.1 with a certificate it made up itself, signed by nobody. A client
// that checks certificates must refuse it; one that does not gets the body "unverified", or the
// answer given, with "{port}" in it standing for the server's own port. A client that trusts
// certificatePem() reaches it as a verified site.
class SelfSignedTlsServer {
public:
    explicit SelfSignedTlsServer(std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nunverified")
        : m_answer(std::move(answer))
    {
        m_key = EVP_EC_gen("P-256");
        m_certificate = X509_new();
        // The field counts from zero, so 2 means X.509 version 3, the version that may carry
        // extensions such as the alternative name below.
        X509_set_version(m_certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_certificate), 1);
        // Valid from one hour before now until one hour after, which leaves room for small clock
        // differences.
        X509_gmtime_adj(X509_getm_notBefore(m_certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(m_certificate), 3600);
        X509_set_pubkey(m_certificate, m_key);
        X509_NAME* name = X509_get_subject_name(m_certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, which makes the certificate its own issuer. A
        // client given this certificate as a trust anchor can therefore verify it without a
        // further chain.
        X509_set_issuer_name(m_certificate, name);
        X509V3_CTX extensions;
        X509V3_set_ctx_nodb(&extensions);
        X509V3_set_ctx(&extensions, m_certificate, m_certificate, nullptr, nullptr, 0);
        // Clients that connect to an IP address look for it in an IP entry of the alternative
        // names, so the common name alone would not be enough for a verified connection.
        X509_EXTENSION* altName =
            X509V3_EXT_conf_nid(nullptr, &extensions, NID_subject_alt_name, const_cast<char*>("IP:127.0.0.1"));
        X509_add_ext(m_certificate, altName, -1);
        // X509_add_ext stores a copy, so this one is still ours to free.
        X509_EXTENSION_free(altName);
        // The signature covers the fields set above, so signing has to come last.
        X509_sign(m_certificate, m_key, EVP_sha256());

        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, m_certificate);
        SSL_CTX_use_PrivateKey(m_context, m_key);

        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 16) != 0) {
            std::abort();
        }
        socklen_t length = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length);
        // The bind asked for port 0, so the system chose a free one and getsockname reports which.
        m_port = ntohs(addr.sin_port);
        // Replaces the first "{port}" only, and leaves the headers alone: a Content-Length in the
        // answer must already count the port's digits instead of the six characters of the mark.
        if (const std::size_t at = m_answer.find("{port}"); at != std::string::npos) {
            m_answer.replace(at, 6, std::to_string(m_port));
        }
        m_thread = std::thread([this] { serve(); });
    }

    ~SelfSignedTlsServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        // The thread uses the listener, context and answer, so it must end before they are
        // released. While idle it sees the flag within one poll of 20 ms.
        m_thread.join();
        ::close(m_listener);
        SSL_CTX_free(m_context);
        X509_free(m_certificate);
        EVP_PKEY_free(m_key);
    }
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    int port() const { return m_port; }
    std::string certificatePem() const
    {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(out, m_certificate);
        char* data = nullptr;
        // data points into the BIO's own memory, so the string must copy it before BIO_free.
        const long size = BIO_get_mem_data(out, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(out);
        return pem;
    }
    int connections() const { return m_connections; }
    int handshakes() const { return m_handshakes; }

private:
    // The head and a body of Content-Length bytes, so that the answer never meets unread bytes.
    static void readRequest(SSL* ssl)
    {
        std::string request;
        char buffer[4096];
        // npos means the head is not complete yet; as the largest value it also keeps the loop
        // reading until the real total is known.
        std::size_t needed = std::string::npos;
        while (request.size() < needed) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (needed == std::string::npos && headEnd != std::string::npos) {
                const std::size_t length = request.find("Content-Length: ");
                // A head of 80 bytes with "Content-Length: 5" gives 80 + 4 + 5 = 89 bytes. The
                // match must lie before headEnd, which rules out both the same text in a body and
                // npos; the body then counts as 0 bytes. 16 is the length of the header name with
                // its colon and space.
                needed =
                    headEnd + 4 + (length < headEnd ? std::strtoul(request.c_str() + length + 16, nullptr, 10) : 0);
            }
        }
    }

    void serve()
    {
        while (!m_stopping) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // Counted before the handshake, so a client that breaks it off over the certificate
            // raises this counter but not m_handshakes.
            ++m_connections;
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                ++m_handshakes;
                readRequest(ssl);
                SSL_write(ssl, m_answer.data(), static_cast<int>(m_answer.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }

    std::string m_answer;
    EVP_PKEY* m_key = nullptr;
    X509* m_certificate = nullptr;
    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_handshakes{0};
    std::thread m_thread;
};

} // namespace zendra::test_support
