/*
 * chan_vesk - PBX to SVXReflector bridge channel driver.
 *
 * Module entry: the technology record, the console-command table, and
 * loading and unloading.  Everything else is reached from these records.
 */
#include "host_api.h"

#include "chan_vesk.h"
#include "host_release.h"
#include "core_log_to_host.h"
#include "log_hook.h"
#include "audio/audio.h"
#include "audio/codec.h"
#include "channel/channel.h"
#include "channel/pvt.h"
#include "cli/cli.h"
#include "proto/selftest.h"
#include "trunk/standing.h"
#include "trunk/trunk.h"

struct ast_channel_tech svx_tech = {
	.type = SVX_TECH_TYPE,
	.description = "PBX <-> SVXReflector bridge (chan_vesk)",
	.capabilities = NULL, /* made at load */
	.properties = 0,
	.requester = svx_request,
	.send_digit_begin = svx_send_digit_begin,
	.send_digit_end = svx_digit_end,
	.call = svx_call,
	.hangup = svx_hangup,
	.read = svx_read,
	.write = svx_xwrite,
	.send_text = svx_send_text,
	.indicate = svx_indicate,
	.setoption = svx_setoption,
};

/* The load gate: protocol, codec and audio chain must all check out before
 * anything is registered. */
static int self_tests_pass(void)
{
	return svx_proto_self_test() == 0 && svx_codec_self_test() == 0 && svx_audio_self_test() == 0;
}

static enum ast_module_load_result load_module(void)
{
	/* Another release may lay out what the module hands the host
	 * differently: touch nothing of it there. */
	if (svx_host_release_check()) {
		return AST_MODULE_LOAD_DECLINE;
	}
	svx_log_hook_set(svx_core_log_to_host);
	if (!self_tests_pass()) {
		ast_log(LOG_ERROR, "VESK: internal self-test failed — refusing to load\n");
		return AST_MODULE_LOAD_DECLINE;
	}

	svx_tech.capabilities = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	if (!svx_tech.capabilities) {
		return AST_MODULE_LOAD_DECLINE;
	}
	ast_format_cap_append(svx_tech.capabilities, ast_format_slin, 0);

	if (ast_channel_register(&svx_tech)) {
		ast_log(LOG_ERROR, "VESK: unable to register channel class %s\n", svx_tech.type);
		ao2_cleanup(svx_tech.capabilities);
		svx_tech.capabilities = NULL;
		return AST_MODULE_LOAD_DECLINE;
	}

	ast_cli_register_multiple(svx_cli, svx_cli_count);
	trunk_registry_open();
	svx_standing_up();

	ast_verb(2, "VESK: SVXReflector channel driver loaded\n");
	return AST_MODULE_LOAD_SUCCESS;
}

static int unload_module(void)
{
	/* No call attaches to a trunk from here on, not even the leg of a
	 * standing section's ringing: the count below then stays true until
	 * the trunks are gone. */
	trunk_registry_close();
	/* Calls up hold records that point into the trunks: refuse rather than
	 * pull the links from under them. */
	const int calls = svx_live_records();
	if (calls > 0) {
		trunk_registry_open();
		ast_log(LOG_WARNING, "VESK: %d call(s) up, refusing to unload\n", calls);
		return -1;
	}
	ast_channel_unregister(&svx_tech);
	ast_cli_unregister_multiple(svx_cli, svx_cli_count);
	trunk_stop_all();
	ao2_cleanup(svx_tech.capabilities);
	svx_tech.capabilities = NULL;
	/* Every thread of the module has stopped: nothing logs any more. */
	svx_log_hook_set(NULL);
	return 0;
}

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "PBX to SVXReflector bridge channel driver",
	load_module, unload_module, NULL, AST_MODPRI_DEFAULT, AST_MODULE_SUPPORT_EXTENDED);
