/*
 * Keeps one journal per process, built on the first call.
 */
#include "studio/live/journal.h"

LiveSnapshot& sessionLiveJournal() {
    static LiveSnapshot journal;
    return journal;
}
