/* Protocol self-tests.  Each returns the number of failed checks. */
#ifndef VESK_PROTO_SELFTEST_H
#define VESK_PROTO_SELFTEST_H

#ifdef __cplusplus
extern "C" {
#endif

/*! Framing and client-protocol checks; part of the load gate. */
int svx_proto_self_test(void);
/*! Satellite-protocol checks; exported, not part of the load gate. */
int ss_sat_proto_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
