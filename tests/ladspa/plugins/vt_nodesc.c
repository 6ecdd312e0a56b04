/* A shared library that is no plug-in: it lacks ladspa_descriptor. */
int vt_not_a_plugin(void)
{
	return 42;
}
