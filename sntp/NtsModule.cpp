/*
 * Exports this build's version, type sizes and a query entry that forwards to NtsClient.
 */
#include "sntp/NtsModule.h"

namespace {
QueryOutcome query(const NtsClient &client, const ServerEntry &entry) { return client.query(entry); }
} // namespace

extern "C" const NtsModuleInterface quorvel_nts_module = {
    QUORVEL_VERSION, sizeof(NtsClient), sizeof(ServerEntry), sizeof(QueryOutcome), &query,
};
