/* Equaliser section design for the audio chain (8000 Hz, fixed bands). */
#ifndef VESK_AUDIO_EQ_DESIGN_H
#define VESK_AUDIO_EQ_DESIGN_H

#include "audio/audio.h"

/* Sets sec to the identity section with cleared memories. */
void svx_eq_identity(svx_biquad *sec);
/* Designs band (0..6) for gain_db; clears the memories. */
void svx_eq_design(svx_biquad *sec, int band, float gain_db);

#endif
