/* Command words and usage texts of the console commands. */
#ifndef VESK_CLI_USAGE_H
#define VESK_CLI_USAGE_H

/* Each command word is repeated as the first line of its usage text, so changing one means
   changing the other to match. */
#define SVX_CMD_SHOW "vesk show"
#define SVX_USAGE_SHOW "vesk show\n       Show SVXReflector satellite channel state.\n"

#define SVX_CMD_STATUS "vesk status"
#define SVX_USAGE_STATUS "vesk status\n       Machine-readable (JSON) status for the web panel.\n"

#define SVX_CMD_SETTG "vesk settg"
/* Usage texts are printed as written. Their later lines are indented by seven spaces, and every
   text ends in a newline. */
#define SVX_USAGE_SETTG "vesk settg <section> <tg>\n       Switch <section>'s reflector TG live (temporary; reverts to the\n       configured TG on 'vesk revert', 'up', tg_timeout, or reconnect).\n"

#define SVX_CMD_REVERT "vesk revert"
#define SVX_USAGE_REVERT "vesk revert <section>\n       Return <section> to its configured (default) TG.\n"

#define SVX_CMD_DOWN "vesk down"
#define SVX_USAGE_DOWN "vesk down <section>\n       Drop <section>'s reflector link and hold it down (no reconnect\n       until 'vesk up').\n"

#define SVX_CMD_UP "vesk up"
#define SVX_USAGE_UP "vesk up <section>\n       Bring <section>'s reflector link back up on the default TG.\n"

#define SVX_CMD_EQ "vesk eq"
/* This text and the LADSPA one begin with "Usage: ", which is seven characters, so the seven-space
   indent of their later lines lines those lines up under the command. */
#define SVX_USAGE_EQ "Usage: vesk eq <section> clear\n       vesk eq <section> set <dir>_gain=.. <dir>_agc=0|1 <dir>_agc_target=..\n                                 <dir>_lim=.. <dir>_eq_on=0|1 <dir>_eq=a,b,c,d,e,f,g\n                                 <dir>_ladspa=label:c1,c2|!label2:c3   (dir=rx|tx)\n       vesk eq <section> add <dir>_ladspa=label:c1,c2|..  (more plug-ins for the preview in force)\n  Live per-trunk audio preview, heard mid-call. 'clear' reverts to saved conf.\n"

#define SVX_CMD_LADSPA_LIST "vesk ladspa list"
#define SVX_USAGE_LADSPA_LIST "Usage: vesk ladspa list\n       JSON catalogue of installed LADSPA plugins (for the web audio chain).\n"

#endif
