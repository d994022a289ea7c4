#include "studio/live_journal.h"

LiveSnapshot& sessionLiveJournal() {
    static LiveSnapshot journal;
    return journal;
}
