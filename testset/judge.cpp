#include "judge.h"

#include "report.h"

int judge_set(Pool&, const Plan&, const Options&, const std::string&, const std::vector<Program>&, const std::string&)
{
    Report(false, false).say("-r is not built yet");
    return 1;
}
