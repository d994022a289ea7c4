/*
 * Keeps the latest failure sentence for the whole process; the mutex and the returned copy let
 * threads share it.
 */
#include "app/process/failure_note.h"

#include <mutex>

namespace failure_note {
namespace {

std::mutex g_mutex;
std::string g_sentence;

}  // namespace

void record(std::string_view sentence) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sentence = sentence;
}

void clear() { record({}); }

std::string last() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sentence;
}

}  // namespace failure_note
