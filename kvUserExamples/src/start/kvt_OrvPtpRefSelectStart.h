/* Start of reference selection by the board: the default configuration and
 * the reference-selection task, at once or only when the application's
 * reference-selection setting is on. Called by the board start-ups. */
#ifndef KVT_ORV_PTP_REF_SELECT_START_H
#define KVT_ORV_PTP_REF_SELECT_START_H

/* Fills a reference-selection configuration with its defaults and starts
 * reference selection with it: 0, or 1 when either step fails (traced). */
int OrvPtpStartRefSelectApp(void);

/* OrvPtpStartRefSelectApp's result when exampleRefSelectEnabled is 1, else 0
 * (nothing started). */
int OrvPtpRefSelectAppStartIfEnabled(void);

#endif
