#pragma once
// Stand-ins for Forest Pack's and RailClone's published interfaces: C++ objects whose function
// tables hold, at the positions the bridge calls, functions that record what they were asked and
// answer what the test set. Only plain virtual functions, so every table position is one entry.
// Built as its own shared module with a version suffix, as the plug-in's module would be.

#include <cstdint>
#include <vector>

namespace forest_standin {

// Forest Pack's static interface.
class ForestStatic final {
public:
    virtual void unused0() {}
    virtual void unused1() {}
    virtual void unused2() {}
    virtual void unused3() {}
    virtual void unused4() {}
    virtual void unused5() {}
    virtual void unused6() {}
    virtual void unused7() {}
    virtual void unused8() {}
    virtual void unused9() {}
    virtual void unused10() {}
    virtual void unused11() {}
    virtual void unused12() {}
    virtual void unused13() {}
    virtual void unused14() {}
    virtual void unused15() {}
    virtual void unused16() {}
    virtual void unused17() {}
    virtual void unused18() {}
    virtual void unused19() {}
    virtual void unused20() {}
    virtual void unused21() {}
    virtual void unused22() {}
    virtual void unused23() {}
    virtual void unused24() {}
    virtual void unused25() {}
    virtual void unused26() {}
    virtual void unused27() {}
    virtual void unused28() {}
    virtual void unused29() {}
    virtual void information(int32_t* record);  // 30
    virtual void unused31() {}
    virtual void* itemTable();  // 32
    virtual void tableDone();   // 33
    virtual int32_t report();   // 34

    int32_t reportValue = 0;
    int32_t informationAnswer = 0;  // written to the record's third value
    std::vector<int32_t> informationSent;
    void* table = nullptr;
    int tableDoneCalls = 0;
};

// Forest Pack's object interface: the render items of one Forest object.
class ForestObject final {
public:
    virtual void unused0() {}
    virtual void unused1() {}
    virtual void unused2() {}
    virtual void unused3() {}
    virtual void unused4() {}
    virtual void unused5() {}
    virtual void unused6() {}
    virtual void unused7() {}
    virtual void unused8() {}
    virtual void unused9() {}
    virtual void unused10() {}
    virtual void unused11() {}
    virtual void unused12() {}
    virtual void unused13() {}
    virtual void unused14() {}
    virtual void unused15() {}
    virtual void unused16() {}
    virtual void unused17() {}
    virtual void unused18() {}
    virtual void unused19() {}
    virtual void unused20() {}
    virtual void unused21() {}
    virtual void unused22() {}
    virtual void unused23() {}
    virtual void unused24() {}
    virtual void unused25() {}
    virtual void unused26() {}
    virtual void unused27() {}
    virtual void unused28() {}
    virtual void unused29() {}
    virtual void unused30() {}
    virtual void unused31() {}
    virtual void unused32() {}
    virtual void unused33() {}
    virtual void unused34() {}
    virtual void unused35() {}
    virtual void unused36() {}
    virtual void unused37() {}
    virtual void unused38() {}
    virtual void unused39() {}
    virtual void unused40() {}
    virtual void unused41() {}
    virtual void unused42() {}
    virtual void unused43() {}
    virtual void unused44() {}
    virtual void unused45() {}
    virtual void unused46() {}
    virtual void unused47() {}
    virtual void unused48() {}
    virtual void* renderItems(int32_t* count);  // 49
    virtual void releaseItems();                // 50

    void* items = nullptr;
    int32_t count = 0;
    bool throwFromItems = false;  // renderItems throws instead of answering
    int renderCalls = 0;
    int releaseCalls = 0;
};

// RailClone's static interface. The member at byte 56 says whether the version request is
// understood (it points at a value above 2).
class RailCloneStatic final {
public:
    virtual void unused0() {}
    virtual void unused1() {}
    virtual void unused2() {}
    virtual void unused3() {}
    virtual void unused4() {}
    virtual void unused5() {}
    virtual void unused6() {}
    virtual void unused7() {}
    virtual void unused8() {}
    virtual void unused9() {}
    virtual void unused10() {}
    virtual void unused11() {}
    virtual void unused12() {}
    virtual void unused13() {}
    virtual void unused14() {}
    virtual void unused15() {}
    virtual void unused16() {}
    virtual void unused17() {}
    virtual void unused18() {}
    virtual void unused19() {}
    virtual void unused20() {}
    virtual void unused21() {}
    virtual void unused22() {}
    virtual void unused23() {}
    virtual void unused24() {}
    virtual void unused25() {}
    virtual void unused26() {}
    virtual void unused27() {}
    virtual void open();  // 28
    virtual void unused29() {}
    virtual void version(void* request);  // 30

    void* reserved[6] = {};
    const int32_t* versionGate = nullptr;  // byte 56
    int32_t answer = 0;
    int openCalls = 0;
    std::vector<unsigned char> requestSent;
};

// RailClone's object interface; `calls` lists the entries called, in order.
class RailCloneObject final {
public:
    virtual void unused0() {}
    virtual void unused1() {}
    virtual void unused2() {}
    virtual void unused3() {}
    virtual void unused4() {}
    virtual void unused5() {}
    virtual void unused6() {}
    virtual void unused7() {}
    virtual void unused8() {}
    virtual void unused9() {}
    virtual void unused10() {}
    virtual void unused11() {}
    virtual void unused12() {}
    virtual void unused13() {}
    virtual void unused14() {}
    virtual void unused15() {}
    virtual void unused16() {}
    virtual void unused17() {}
    virtual void unused18() {}
    virtual void unused19() {}
    virtual void unused20() {}
    virtual void unused21() {}
    virtual void unused22() {}
    virtual void unused23() {}
    virtual void unused24() {}
    virtual void unused25() {}
    virtual void unused26() {}
    virtual void query(int32_t* out);        // 27
    virtual void finishB();                  // 28
    virtual void* segments(int32_t* count);  // 29
    virtual void finishA();                  // 30
    virtual void begin(int32_t time);        // 31
    virtual void end(int32_t time);          // 32

    int32_t queryValue = 0;
    void* segmentList = nullptr;
    int32_t segmentCount = 0;
    std::vector<int> calls;
    std::vector<int32_t> times;
};

}  // namespace forest_standin

// A Forest static interface made by this module's own code: a copy of the module loaded under
// another file name makes one whose function table lies in that copy.
extern "C" forest_standin::ForestStatic* forest_standin_new_static();
