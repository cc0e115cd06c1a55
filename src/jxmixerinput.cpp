#include "jxmixerinput.h"

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxreport.h"

namespace jx {
namespace audio {

MixerInput::MixerInput(Mixer* owner) : Object(owner->GetCore()), mixer(owner) {}

MixerInput::~MixerInput() {}

Error MixerInput::PlaySound(BaseSound* s, bool paused, bool) { sound = s; state = paused ? INPUT_PAUSED : INPUT_PLAYING; return ERR_OK; }
void MixerInput::DetachSound() { sound = nullptr; state = INPUT_STOPPED; mixFunction = nullptr; }
Error MixerInput::SetPlayPosition(int frame) { position = frame << 10; return ERR_OK; }
Error MixerInput::SetLoop(int, int, int) { return ERR_OK; }
Error MixerInput::SetFrequency(int hz) { frequency = hz; return ERR_OK; }
Error MixerInput::SetState(int value) { state = value; return ERR_OK; }
Error MixerInput::SetInterpolation(int mode) { interpolation = mode; return ERR_OK; }
int MixerInput::Mix(int*, int, uint8_t) { return 0; }
int MixerInput::FixedDiv(int, int) { return 0; }
MixerInput::MixFunction MixerInput::ChooseMixFunction(int, int, bool) { return nullptr; }
void MixerInput::ChooseKernel() {}

}  // namespace audio
}  // namespace jx
