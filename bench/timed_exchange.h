#pragma once

// The exchange the batch benchmarks run through: the client's own, with the time spent inside
// each call added up, so that what the run costs beyond the service can be told apart.

#include "bench/corpus_pieces.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/rewrite_job.h"

namespace zendra::bench {

// inService grows by each call's milliseconds; it must outlive the exchange.
inline RewriteExchange TimedExchange(const RewriteClient& client, double& inService)
{
    return [&client, &inService](std::string_view request, int timeoutMs, const CallOptions& options) {
        const auto start = Clock::now();
        ExchangeResult result = ExchangeText(client, request, timeoutMs, options);
        inService += MsSince(start);
        return result;
    };
}

} // namespace zendra::bench
