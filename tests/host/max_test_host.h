#pragma once
// A test stand-in for the modelling host: it defines the host calls of host/max_host/host_calls.h
// (exported from the test program, so a host library loaded with dlopen resolves them) over a
// small scene the test builds: nodes by handle with their three transforms and their object,
// objects with the interfaces they answer and their base object, animatables by handle, static
// interfaces of plug-in classes, and the current time.

#include "host/max_host/host_calls.h"

#include <cstdint>

namespace max_test_host {

// What the node's object shows: the interfaces it answers, and the object beneath its
// modifiers (null: the object is its own base).
struct Object {
    host_class_id interfaceId{};
    void* interface = nullptr;
    Object* base = nullptr;
};

struct Node {
    host_matrix3 nodeTransform{};
    host_matrix3 objectTransform{};
    host_matrix3 warpedTransform{};
    Object* object = nullptr;
};

// Forgets the whole scene and sets the time to 0.
void reset();
void addNode(uint32_t handle, Node* node);
void removeNode(uint32_t handle);
void addAnimatable(uint64_t handle, void* animatable);
void setStaticInterface(host_class_id classId, host_class_id interfaceId, void* interface);
void setTime(int32_t time);
// The time the last transform was asked for.
int32_t transformTime();

}  // namespace max_test_host
