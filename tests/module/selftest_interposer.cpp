/*
 * Replacement load-gate self-tests.  fail_mask picks which ones fail
 * (bit 0 protocol, bit 1 codec, bit 2 audio); calls[] counts how often
 * each one ran, so a test can see where the gate stopped.
 */
extern "C" {

int interposer_fail_mask = 0;
int interposer_calls[3] = {0, 0, 0};

static int run(int which)
{
	interposer_calls[which]++;
	return (interposer_fail_mask >> which) & 1;
}

int svx_proto_self_test(void) { return run(0); }
int svx_codec_self_test(void) { return run(1); }
int svx_audio_self_test(void) { return run(2); }

}
