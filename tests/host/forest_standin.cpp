#include "forest_standin.h"

#include <cstring>
#include <stdexcept>

namespace forest_standin {

void ForestStatic::information(int32_t* record) {
    informationSent.assign(record, record + 7);
    record[2] = informationAnswer;
}

void* ForestStatic::itemTable() { return table; }

void ForestStatic::tableDone() { ++tableDoneCalls; }

int32_t ForestStatic::report() { return reportValue; }

void* ForestObject::renderItems(int32_t* out) {
    ++renderCalls;
    if (throwFromItems) throw std::runtime_error("the render items are not ready");
    *out = count;
    return items;
}

void ForestObject::releaseItems() { ++releaseCalls; }

void RailCloneStatic::open() { ++openCalls; }

void RailCloneStatic::version(void* request) {
    auto* bytes = static_cast<unsigned char*>(request);
    requestSent.assign(bytes, bytes + 24);
    std::memcpy(bytes + 4, &answer, sizeof answer);
}

void RailCloneObject::query(int32_t* out) {
    calls.push_back(27);
    *out = queryValue;
}

void RailCloneObject::finishB() { calls.push_back(28); }

void* RailCloneObject::segments(int32_t* count) {
    calls.push_back(29);
    *count = segmentCount;
    return segmentList;
}

void RailCloneObject::finishA() { calls.push_back(30); }

void RailCloneObject::begin(int32_t time) {
    calls.push_back(31);
    times.push_back(time);
}

void RailCloneObject::end(int32_t time) {
    calls.push_back(32);
    times.push_back(time);
}

}  // namespace forest_standin

extern "C" forest_standin::ForestStatic* forest_standin_new_static() { return new forest_standin::ForestStatic(); }
