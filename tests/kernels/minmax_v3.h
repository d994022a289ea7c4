#pragma once
// maxOf and minOf as the x86-64-v3 build of the kernel modules compiles them (minmax_v3.cpp,
// built apart for that level); call them only where the processor runs x86-64-v3 code.

namespace minmax_v3 {

float maxOf(float a, float b);
float minOf(float a, float b);

}  // namespace minmax_v3
