#pragma once
// The rule every instance transform meets before it is traced: a scene's own instances, the
// moves of a transforms file or a sequence, and live edits all ask it. A transform that
// breaks it (a zero or vanishing scale axis, a non-finite or far too large value) has no
// picture that tracing could give, and the ray tracer cannot take its inverse.

#include <cstdint>
#include <string>
#include <vector>

class Asset;

// In double precision: every element finite and within 1e8 ("Transform exceeds finite
// scene coordinate budget"); the largest linear element at least 1e-8 ("Singular or
// undersized instance transform"); the determinant of the linear part divided by that
// element at least 1e-8 in magnitude ("Singular or ill-conditioned instance transform").
// `m` is row-major 3 x 4 (the translation at 3, 7 and 11). Answers the broken rule's
// sentence, or nullptr for a transform that may be traced. A mirror is a valid transform.
const char* instanceTransformFault(const float m[12]);

struct SkippedInstance {
    std::uint32_t instance = 0;
    std::string reason;
};

// The scene's instances whose transforms break the rule are hidden (instance mask 0), so that
// nothing traces, samples or frames them; each is logged as "INSTANCE SKIPPED instance=<i>
// reason=<sentence>" (the first 32, then one line with the count of the rest).
std::vector<SkippedInstance> skipUntraceableInstances(Asset& asset);
