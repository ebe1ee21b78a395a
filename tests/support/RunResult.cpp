#include "support/RunResult.h"

std::string RunResult::describe() const
{
    return "exit " + std::to_string(exitCode) + (endedByItself ? "" : " (killed)") + ", stderr:\n"
        + standardError.toStdString();
}
