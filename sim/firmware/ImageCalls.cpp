// SPDX-License-Identifier: Apache-2.0
#include "sim/firmware/ImageCalls.h"

namespace sim {

namespace {
// Not owned: whoever sets a gate must replace or clear it before destroying it.
ImageCallGate* Gate = nullptr;
}  // namespace

ImageCallGate* ActiveImageCallGate() { return Gate; }
void SetImageCallGate(ImageCallGate* NewGate) { Gate = NewGate; }

}  // namespace sim
