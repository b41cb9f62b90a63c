/*
 * Unsets each listed operator variable; an absent name is simply left absent.
 */
#include "tests/support/TestEnvironment.h"

#include <cstdlib>

namespace tolva::test {

void clearOperatorSettings()
{
    for (const char* name : kOperatorSettings)
        ::unsetenv(name);
}

}  // namespace tolva::test
