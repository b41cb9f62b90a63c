/*
 * Hands out the process-wide option and parameter records, each a function-local static built on
 * first call, and computes the program-properties mode.
 */
#include "common/config/GlobalProgProperties.h"

namespace tolva::config {

TOption& GlobalOption() {
    static TOption option;
    return option;
}

TGlobalParams& GlobalParams() {
    static TGlobalParams params;
    return params;
}

int programPropertiesMode(bool flag2, bool flag3) {
    if (flag3) return 0;
    return flag2 ? 1 : 2;
}

int ProgramPropertiesMode() { return programPropertiesMode(false, false); }

}  // namespace tolva::config
