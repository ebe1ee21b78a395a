#pragma once
// The one thing the NTS module exports: a table that the program's loader (sntp/LoadNts.h)
// finds by name and checks before it calls anything in it.
#include "sntp/NtsClient.h"

#include <cstddef>

struct NtsModuleInterface {
    // A module of another build is refused: the types passed must be laid out alike.
    const char *version;      // QUORVEL_VERSION of the module's build
    std::size_t clientSize;   // sizeof(NtsClient)
    std::size_t entrySize;    // sizeof(ServerEntry)
    std::size_t outcomeSize;  // sizeof(QueryOutcome)
    QueryOutcome (*query)(const NtsClient &client, const ServerEntry &entry);
};

extern "C" const NtsModuleInterface quorvel_nts_module;
inline constexpr char kNtsModuleSymbol[] = "quorvel_nts_module";
