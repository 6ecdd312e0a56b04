/* Trunk registry: shared links to reflector endpoints. */
#ifndef VESK_TRUNK_H
#define VESK_TRUNK_H

#ifdef __cplusplus
extern "C" {
#endif

/*! Empties the trunk table under its lock, then stops, joins and frees
 * every removed trunk outside it (module unload). */
void trunk_stop_all(void);

#ifdef __cplusplus
}
#endif

#endif
