#include "jxmixer.h"

#include "jxmixerinputgroup.h"
#include "jxreport.h"

namespace jx {
namespace audio {

Mixer::~Mixer() {}
Error Mixer::Init(unsigned f, uint8_t b, uint8_t c, unsigned) { frequency = f; bits = b; channels = c; return ERR_OK; }
MixerInputGroup* Mixer::CreateInputGroup(int) { return nullptr; }
Error Mixer::AddInputGroup(MixerInputGroup*) { return ERR_OK; }
Error Mixer::RemoveInputGroup(MixerInputGroup*) { return ERR_OK; }
Error Mixer::DestroyInputGroup(MixerInputGroup*) { return ERR_OK; }
Error Mixer::SetInterpolation(int mode) { interpolation = mode; return ERR_OK; }
int Mixer::Render(void*, int frames) { return frames; }

}  // namespace audio
}  // namespace jx
