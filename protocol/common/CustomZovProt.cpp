/*
 * Clamps the retry count of blocking requests into 1..50.
 */
#include "protocol/common/CustomZovProt.h"

#include <algorithm>

namespace zov {

void tCustomZovProt::setRetryCnt(int32_t value) { RetryCnt = std::clamp(value, 1, 50); }

}  // namespace zov
