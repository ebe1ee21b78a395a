#pragma once
// The NTS client, and with it GnuTLS and the libraries GnuTLS needs, lives in a module of
// its own (quorvel-nts.so) that the program opens at the first update from an "nts://"
// entry: a start that asks no NTS server loads none of it.
#include "sntp/NtsClient.h"

#include <QString>

// NtsClient::query, run by the module. A module that is missing or cannot be used gives
// QueryFailure::ModuleMissing, ModuleBroken or ModuleOtherBuild, with its path (and why) in
// detail; one that others could have changed is never loaded: one owned by neither root
// nor the program file's owner gives ModuleForeignOwner, one that its group or everyone
// may write ModuleWritable. The module is opened once and kept.
QueryOutcome queryNts(const NtsClient &client, const ServerEntry &entry);

// Where the module must be: for an installed program (<prefix>/bin/quorvel) in
// <prefix>/lib/<multiarch>/quorvel/, anywhere else (the build folder) beside the program.
// Found from the program file itself, never from the environment or the working folder,
// which would let whoever sets them choose code for this program to run.
QString ntsModulePath();

struct NtsModuleInterface;
// For test programs that link the NTS client themselves: used instead of the module.
void useLinkedNtsClient(const NtsModuleInterface *client);
