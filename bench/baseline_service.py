#!/usr/bin/python3
"""The naive rewrite service that ZendraSEO's engine is measured against.

It segments with Debian's python3-jieba and replaces every word that has partners in
pangu.synonym.txt by a random one of them, except numerals and names. It speaks the same
protocol as zendra-rewrited (GET /health; POST /rewrite with a zlib-deflated GB18030
body), so both services are measured the same way.

    baseline_service.py --synonyms FILE [--listen 127.0.0.1:0] [--seed N]
    baseline_service.py --segment-bench FILE --repeat N

Run it with Debian's python3 (/usr/bin/python3), which sees python3-jieba.
"""

import argparse
import http.server
import logging
import random
import sys
import threading
import time
import zlib

import jieba
import jieba.posseg

TITLE_IN = "(ASASASASA)"
TITLE_OUT = "（asasasasa)"
MAX_TEXT = 1024 * 1024
KEPT_FLAGS = ("m", "mq", "nr", "nrfg", "nrt", "ns", "nt", "nz", "eng", "x")


def load_partners(path):
    partners = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            pair = [w.strip() for w in line.strip().split(",")]
            if len(pair) != 2 or not pair[0] or not pair[1] or pair[0] == pair[1]:
                continue
            a, b = pair
            partners.setdefault(a, set()).add(b)
            partners.setdefault(b, set()).add(a)
    return {word: sorted(others) for word, others in partners.items()}


class Rewriter:
    def __init__(self, partners, seed):
        self.partners = partners
        self.seed = seed
        self.lock = threading.Lock()
        self.random = random.Random(seed)

    def rewrite_text(self, text, rng):
        out = []
        for pair in jieba.posseg.cut(text):
            word, flag = pair.word, pair.flag
            choices = self.partners.get(word)
            if choices and not flag.startswith(KEPT_FLAGS):
                out.append(rng.choice(choices))
            else:
                out.append(word)
        return "".join(out)

    def rewrite(self, request):
        if self.seed is None:
            with self.lock:
                rng = random.Random(self.random.getrandbits(64))
        else:
            rng = random.Random(f"{self.seed}:{request}")
        if TITLE_IN in request:
            title, body = request.split(TITLE_IN, 1)
            return self.rewrite_text(title, rng) + TITLE_OUT + self.rewrite_text(body, rng)
        return self.rewrite_text(request, rng)


def serve(args):
    rewriter = Rewriter(load_partners(args.synonyms), args.seed)
    host, port = args.listen.rsplit(":", 1)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, body, kind="application/octet-stream"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/health":
                self.answer(200, b"ok\n", "text/plain")
            else:
                self.answer(404, b"not found\n", "text/plain")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            if self.path != "/rewrite" or length > MAX_TEXT + 65536:
                self.answer(413 if length else 404, b"refused\n", "text/plain")
                return
            body = self.rfile.read(length)
            try:
                inflater = zlib.decompressobj()
                raw = inflater.decompress(body, MAX_TEXT + 1)
                if len(raw) > MAX_TEXT or not inflater.eof:
                    raise ValueError("too large or truncated")
            except (zlib.error, ValueError):
                self.answer(400, b"bad body\n", "text/plain")
                return
            text = raw.split(b"\0", 1)[0].decode("gb18030", errors="replace")
            reply = rewriter.rewrite(text)
            self.answer(200, zlib.compress(reply.encode("gb18030")))

    server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
    server.daemon_threads = True
    print(f"listening on {host}:{server.server_address[1]}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def segment_bench(args):
    with open(args.segment_bench, encoding="utf-8") as source:
        text = source.read()
    jieba.lcut(text)  # loads the dictionary outside the timing
    start = time.perf_counter()
    words = 0
    for _ in range(args.repeat):
        words += len(jieba.lcut(text))
    seconds = time.perf_counter() - start
    print(f"chars={len(text) * args.repeat} words={words} seconds={seconds:.6f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--synonyms", help="pangu.synonym.txt")
    parser.add_argument("--listen", default="127.0.0.1:0")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--segment-bench", metavar="FILE")
    parser.add_argument("--repeat", type=int, default=10)
    args = parser.parse_args()
    jieba.setLogLevel(logging.WARNING)
    if args.segment_bench:
        segment_bench(args)
    elif args.synonyms:
        import signal
        signal.signal(signal.SIGTERM, lambda *unused: sys.exit(0))
        serve(args)
    else:
        parser.error("--synonyms or --segment-bench is needed")


if __name__ == "__main__":
    main()
