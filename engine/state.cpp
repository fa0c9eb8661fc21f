#include "engine/state.h"

namespace pelraw {

DecodeState state;

}  // namespace pelraw
