/* Placeholder until the codec and audio self-tests land. */
#include "audio/audio.h"
#include "audio/codec.h"

extern "C" int svx_codec_self_test(void) { return 0; }
extern "C" int svx_audio_self_test(void) { return 0; }
