#include "eps_writer.h"

namespace zv {

int32_t saveEps(SaveRequest* /*request*/) { return ZvStatusBadSaveDepth; }

}  // namespace zv
