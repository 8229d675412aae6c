#ifndef OSTREVANE_TRANSCRIPT_H
#define OSTREVANE_TRANSCRIPT_H

/* The transcript records that the transcribe calls hand out are those of the
 * library's public C header, where their layout and lifetime are stated. */

#include "core/ostrevane-c-api/ostrevane.h"

#endif
