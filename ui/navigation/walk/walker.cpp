// The walker: spawning below a camera, one movement step, and the sliding move it is built on.

#include "ui/navigation/walk/walker.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/navigation/walk/capsule.h"

namespace walk {

namespace {

// Moves a vertical capsule through the collision world, with the feet as its reference point.
// spawnWalker puts the walker on a floor, and stepWalker then cuts a time step into substeps. Each
// substep queries the world relative to the current feet, collects its displacement in a local `p`
// and adds that to the feet near its end. The Walker carries the state between calls: `grounded`
// picks the falling or the walking branch, `safeFeet` is where a lost walker returns, and
// `virtualFloorZ` replaces a missing floor. Both branches move through slideMove and differ in how
// it treats steep surfaces.
constexpr float kPi = 3.14159265358979323846f;

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float horizontalLength(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }

// Compared with the z of a unit normal: at 50 degrees the limit is about 0.643, and a smaller z
// means too steep to walk on.
float cosMaxSlope(const Walker& w) { return std::cos(w.maxSlopeDegrees * kPi / 180.0f); }

QueryContext contextAt(const CollisionWorld& world, const float origin[3], float virtualFloorZ) {
    QueryContext ctx;
    ctx.world = &world;
    // Positions passed to queries are offsets from this copied origin, while `virtualFloorZ` stays
    // an absolute height.
    std::copy(origin, origin + 3, ctx.origin);
    ctx.virtualFloorZ = virtualFloorZ;
    return ctx;
}

// Sweeps the capsule from `p` by (0, 0, dz).
SweepHit sweepVertical(const Walker& w, QueryContext& ctx, const float p[3], float dz, float height) {
    const float motion[3] = {0, 0, dz};
    return sweepCapsule(ctx, w.radius, p, motion, height);
}

// Nothing below the feet and a few radii around them, down to just under the world.
bool nothingBelow(const Walker& w, const CollisionWorld& world, float probe) {
    const float offsets[5][2] = {{0, 0}, {w.radius, 0}, {-w.radius, 0}, {0, w.radius}, {0, -w.radius}};
    const float down[3] = {0, 0, -1};
    for (const auto& o : offsets) {
        // The ray starts 5 cm above the feet, so a floor right at foot level is still found; its
        // length grows by the same 5 cm. The virtual floor is unknown to rayCast, so the caller
        // has to check it.
        const float start[3] = {w.feet[0] + o[0], w.feet[1] + o[1], w.feet[2] + 0.05f};
        if (world.rayCast(start, down, probe + 0.05f).hit) return false;
    }
    return true;
}

}  // namespace

// Each pass sweeps the remaining motion, advances `p` to the contact and turns what is left along
// the surface. Motion still left after the fifth pass is dropped.
void slideMove(const Walker& w, QueryContext& ctx, float p[3], const float motionIn[3], float height, bool steepAsWalls,
               std::vector<std::array<float, 3>>* contacts) {
    const float k = cosMaxSlope(w);
    float m[3] = {motionIn[0], motionIn[1], motionIn[2]};
    float planes[4][3];
    int planeCount = 0;
    for (int pass = 0; pass < 5; ++pass) {
        if (length3(m) < 1e-6f) return;
        const SweepHit hit = sweepCapsule(ctx, w.radius, p, m, height);
        if (!hit.hit) {
            for (int a = 0; a < 3; ++a) p[a] += m[a];
            return;
        }
        float n[3] = {hit.normal[0], hit.normal[1], hit.normal[2]};
        // Stopping 2 mm off the surface keeps the next sweep from starting in contact. This uses
        // the true normal, before a steep one is flattened below.
        for (int a = 0; a < 3; ++a) p[a] += m[a] * hit.fraction + n[a] * 0.002f;
        // Recorded before flattening, because stepWalker compares the z of these normals with the
        // slope limit.
        if (contacts) contacts->push_back({n[0], n[1], n[2]});
        // A steep surface acts as a vertical wall.
        const float nh = horizontalLength(n);
        // Without this, walking into a steep slope would slide the capsule up it. With the limit
        // at 0.643, a normal of (0.87, 0, 0.5) becomes (1, 0, 0). A level ceiling has no
        // horizontal part to scale and keeps its normal.
        if (steepAsWalls && n[2] < k && nh > 0.001f) n[0] /= nh, n[1] /= nh, n[2] = 0;
        // The rest of the motion along the surface.
        float r[3];
        for (int a = 0; a < 3; ++a) r[a] = m[a] * (1 - hit.fraction);
        const float rn = dot3(r, n);
        // Motion (0.4, 0.4, 0) stopped at fraction 0.25 by a wall with normal (-1, 0, 0) leaves
        // (0.3, 0.3, 0); removing the part along the normal gives (0, 0.3, 0).
        for (int a = 0; a < 3; ++a) r[a] -= n[a] * rn;
        // Against two planes slide along their crease; against more stop.
        int against = -1;
        // Finds the first earlier plane that the redirected motion would run back into. The small
        // tolerance lets motion parallel to a plane pass.
        for (int q = 0; q < planeCount && against < 0; ++q)
            if (dot3(r, planes[q]) < -1e-7f) against = q;
        if (against >= 0) {
            const float* q = planes[against];
            float c[3] = {n[1] * q[2] - n[2] * q[1], n[2] * q[0] - n[0] * q[2], n[0] * q[1] - n[1] * q[0]};
            const float cl = length3(c);
            // Nearly parallel planes have no usable crease; the zero direction then ends the
            // motion.
            for (float& x : c) x = cl > 1e-20f ? x / cl : 0.0f;
            // `planeCount` does not include the current plane yet, so two here means a corner of
            // three.
            if (planeCount >= 2) {
                r[0] = r[1] = r[2] = 0;
            } else {
                const float rc = dot3(r, c);
                for (int a = 0; a < 3; ++a) r[a] = c[a] * rc;
            }
        }
        // Added after the test, so a plane is not tested against itself. Four slots are enough,
        // since the fifth pass is the last.
        if (planeCount < 4) std::copy(n, n + 3, planes[planeCount++]);
        std::copy(r, r + 3, m);
    }
}

bool spawnWalker(Walker& w, const CollisionWorld& world, const float camera[3]) {
    // The walker is left untouched on this failure.
    if (!world.hasValidBounds()) return false;
    // Cleared first, so that a virtual floor from an earlier spawn cannot stop the search sweep.
    w.virtualFloorZ = std::numeric_limits<float>::quiet_NaN();
    QueryContext ctx = contextAt(world, camera, w.virtualFloorZ);
    const float r = w.radius, search = w.spawnSearchDistance;
    const float motion[3] = {0, 0, -search};
    // Encloses the whole path of the sphere with 10 cm to spare at the sides: for radius 0.25 and
    // distance 500, z runs from -500.25 to 0.25.
    const float box[6] = {-(r + 0.1f), -(r + 0.1f), -search - r, r + 0.1f, r + 0.1f, r};
    SweepHit hit;
    ctx.sweepSphere(r, motion, box, hit);
    float floorZ;
    if (hit.hit) {
        // The sphere's centre stops at fraction * search below the camera and its lowest point is
        // one radius lower: camera z 3, a drop of 1.5 and radius 0.25 give 1.25.
        floorZ = camera[2] - hit.fraction * search - r;
    } else {
        floorZ = camera[2] - w.eyeHeight;
        w.virtualFloorZ = floorZ;
    }
    w.feet[0] = camera[0], w.feet[1] = camera[1], w.feet[2] = floorZ + 0.002f;
    std::fill(w.velocity, w.velocity + 3, 0.0f);
    w.crouched = 0;
    // A second context, centred on the feet and aware of the virtual floor, pushes the full
    // standing capsule out of walls close to the camera.
    QueryContext at = contextAt(world, w.feet, w.virtualFloorZ);
    float p[3] = {0, 0, 0};
    depenetrate(at, r, p, w.eyeHeight + w.headClearance);
    for (int a = 0; a < 3; ++a) w.feet[a] += p[a];
    w.grounded = 1;
    w.atRest = 0;
    // The spawn point is the first safe place, so even a fall in the first step has somewhere to
    // return to.
    std::copy(w.feet, w.feet + 3, w.safeFeet);
    w.hasSafeFeet = 1;
    w.viewHeight = w.eyeHeight;
    return true;
}

void stepWalker(Walker& w, const CollisionWorld& world, const WalkInput& input, float dt, StepStats* stats) {
    const auto started = std::chrono::steady_clock::now();
    dt = std::clamp(dt, 0.0f, 0.25f);
    // Written as a negation so that a NaN also returns here. `stats` is not filled in then.
    if (!(dt > 0)) return;
    const float k = cosMaxSlope(w);
    const float before[3] = {w.feet[0], w.feet[1], w.feet[2]};
    if (input.crouch) w.crouched = 1;

    // Wish velocity.
    const float wishLength = std::sqrt(input.moveX * input.moveX + input.moveY * input.moveY);
    const float L = std::min(wishLength, 1.0f);
    const float s = std::max(input.speed, 0.0f) * (w.crouched ? 0.5f : 1.0f);
    float target[2] = {0, 0};
    // Input (1, 1) is capped to length 1 and gives 0.707 of the speed per axis, so diagonals are
    // no faster; (0.5, 0) gives half speed.
    if (L > 1e-4f) target[0] = input.moveX / wishLength * L * s, target[1] = input.moveY / wishLength * L * s;

    // At least one substep per 1/60 s up to four, and about a metre of travel at most per substep.
    const float byTime = std::min(std::ceil(60 * dt), 4.0f);
    const float byTravel = std::ceil(dt * (length3(w.velocity) + s));
    // A 0.1 s step falling at 60 m/s with a wish speed of 5 asks for 4 substeps by time and 7 by
    // travel, so 7 are run.
    const int n = static_cast<int>(std::clamp(std::max(byTime, byTravel), 1.0f, 64.0f));
    const float h = dt / float(n);

    StepStats totals;
    totals.substeps = n;
    std::vector<std::array<float, 3>> contacts;
    for (int step = 0; step < n; ++step) {
        QueryContext ctx = contextAt(world, w.feet, w.virtualFloorZ);
        float p[3] = {0, 0, 0};

        // Crouch: stand up again only where the standing capsule fits.
        float eye = w.eyeHeight;
        if (w.crouched) {
            if (input.crouch) {
                eye = w.crouchEyeHeight;
            } else {
                // Loads the standing capsule's spheres for the overlap test at the current feet.
                // Under a low ceiling the walker stays crouched after the key is released and
                // tries again each substep.
                capsuleSphereHeights(w.eyeHeight + w.headClearance, w.radius, ctx.sphereHeights);
                if (ctx.capsuleOverlaps(p, w.radius)) eye = w.crouchEyeHeight;
                else w.crouched = 0;
            }
        }
        const float H = eye + w.headClearance;

        // Horizontal velocity follows the wish.
        const float a = 1 - std::exp(-(w.grounded ? w.groundResponse : w.airResponse) * h);
        for (int i = 0; i < 2; ++i) {
            w.velocity[i] += a * (target[i] - w.velocity[i]);
            if (std::fabs(w.velocity[i]) < 0.001f && L < 1e-4f) w.velocity[i] = 0;
        }
        // Leaving the ground here sends this same substep into the airborne branch; the walking
        // branch would snap the feet back down. A held key jumps again after landing.
        if (input.jump && w.grounded) w.velocity[2] = w.jumpSpeed, w.grounded = 0;

        if (!w.grounded) {
            // Airborne: gravity, slide, lose the velocity into what was hit, land on walkable ground.
            w.velocity[2] = std::max(w.velocity[2] - w.gravity * h, -w.maxFallSpeed);
            const float m[3] = {w.velocity[0] * h, w.velocity[1] * h, w.velocity[2] * h};
            contacts.clear();
            // True normals are kept in the air, so a fall onto a steep slope is deflected along
            // it.
            slideMove(w, ctx, p, m, H, false, &contacts);
            for (const auto& c : contacts) {
                const float vn = dot3(w.velocity, c.data());
                if (vn < 0)
                    for (int i = 0; i < 3; ++i) w.velocity[i] -= c[i] * vn;
            }
            // A rising walker cannot land. The 2 cm probe has to find walkable ground; on a steep
            // slope the walker stays airborne.
            if (w.velocity[2] <= 0 && !contacts.empty()) {
                const SweepHit land = sweepVertical(w, ctx, p, -0.02f, H);
                if (isWalkableContact(ctx, k, land)) {
                    w.grounded = 1;
                    totals.landed = 1;
                    w.velocity[2] = 0;
                    p[2] -= std::max(0.02f * land.fraction - 0.002f, 0.0f);
                }
            }
        } else {
            const float m[3] = {w.velocity[0] * h, w.velocity[1] * h, 0};
            if (length3(m) > 1e-7f) {
                contacts.clear();
                slideMove(w, ctx, p, m, H, true, &contacts);
                const float p1[3] = {p[0], p[1], p[2]};
                bool blocked = false;
                for (const auto& c : contacts) blocked |= c[2] < k;
                // Step up: retry the move from a step's height above the start, then drop back.
                bool taken = false;
                if (blocked) {
                    const float origin[3] = {0, 0, 0};
                    // The retry starts from the substep's origin, not from where the slide ended,
                    // and rises only as far as the headroom allows.
                    const SweepHit up = sweepVertical(w, ctx, origin, w.stepHeight, H);
                    const float u = up.hit ? std::max(w.stepHeight * up.fraction - 0.002f, 0.0f) : w.stepHeight;
                    if (u > 0.01f) {
                        float p2[3] = {0, 0, u};
                        slideMove(w, ctx, p2, m, H, true, nullptr);
                        const SweepHit down = sweepVertical(w, ctx, p2, -(u + 0.004f), H);
                        const float d = down.hit ? std::max((u + 0.004f) * down.fraction - 0.002f, 0.0f) : u + 0.004f;
                        const bool footing =
                            !down.hit || (isWalkableContact(ctx, k, down) && down.point[2] <= w.stepHeight + 0.005f);
                        // Requires at least 1 mm more horizontal progress than the plain slide, so
                        // a wall too high to climb keeps the slide's result.
                        if (footing && horizontalLength(p2) > horizontalLength(p1) + 0.001f) {
                            taken = true;
                            // For a step 0.18 m above the feet: raised 0.35, lowered 0.168, ending
                            // at 0.182, which is 2 mm above the step.
                            p[0] = p2[0], p[1] = p2[1], p[2] = p2[2] - d;
                            if (p[2] > 0.01f) {
                                totals.steppedUp = 1;
                                // Lowering the eye by the climbed height keeps it still in the
                                // world for now; the easing at the end raises it.
                                w.viewHeight = std::max(w.radius, w.viewHeight - p[2]);
                            }
                        }
                    }
                }
                // Stop pushing into walls.
                if (!taken)
                    for (const auto& c : contacts) {
                        if (!(c[2] < k)) continue;
                        const float gl = horizontalLength(c.data());
                        if (gl < 0.001f) continue;
                        const float g[2] = {c[0] / gl, c[1] / gl};
                        const float vg = w.velocity[0] * g[0] + w.velocity[1] * g[1];
                        if (vg < 0) w.velocity[0] -= g[0] * vg, w.velocity[1] -= g[1] * vg;
                    }
            }
            // Snap to the ground below, down steps up to the step height.
            const SweepHit snap = sweepVertical(w, ctx, p, -(w.stepHeight + 0.002f), H);
            if (isWalkableContact(ctx, k, snap)) {
                const float d = std::max((w.stepHeight + 0.002f) * snap.fraction - 0.002f, 0.0f);
                if (d > 0.01f) w.viewHeight = std::min(H - 0.02f, w.viewHeight + d);
                p[2] -= d;
                w.velocity[2] = 0;
            } else {
                w.grounded = 0;
                w.velocity[2] = std::min(w.velocity[2], 0.0f);
            }
        }

        totals.depenetration += depenetrate(ctx, w.radius, p, H);
        for (int i = 0; i < 3; ++i) w.feet[i] += p[i];
        // Saved after the push-out and only while grounded, so a respawn leads back to a standing
        // place.
        if (w.grounded) std::copy(w.feet, w.feet + 3, w.safeFeet), w.hasSafeFeet = 1;
        totals.triangleTests += ctx.triangleTests;
        totals.sweeps += ctx.sweeps;

        // Fallen out of the world: back to the last safe place.
        if (world.hasValidBounds()) {
            const float bottom = world.bounds[2];
            const float probe = w.feet[2] - bottom + 1;
            const bool onVirtualFloor = std::isfinite(w.virtualFloorZ) && w.feet[2] >= w.virtualFloorZ - 0.05f;
            // Depth alone decides from 30 m under the world. Above that the walker must be falling
            // with no virtual floor to catch it, and the five rays come last because they cost
            // most.
            const bool lost = w.feet[2] < bottom - 30 ||
                              (!w.grounded && w.velocity[2] < 0 && !onVirtualFloor && probe > 0 &&
                               nothingBelow(w, world, probe));
            if (lost) {
                if (w.hasSafeFeet) std::copy(w.safeFeet, w.safeFeet + 3, w.feet);
                std::fill(w.velocity, w.velocity + 3, 0.0f);
                w.grounded = w.hasSafeFeet;
                totals.respawned = 1;
                break;
            }
        }
    }

    // The eye follows the capsule smoothly.
    const float eyeTarget = w.crouched ? w.crouchEyeHeight : w.eyeHeight;
    w.viewHeight += (1 - std::exp(-12 * dt)) * (eyeTarget - w.viewHeight);
    // Easing alone would only creep towards the target; the exact value is needed by the equality
    // test in `atRest`.
    if (std::fabs(w.viewHeight - eyeTarget) < 1e-4f) w.viewHeight = eyeTarget;
    w.viewHeight = std::clamp(w.viewHeight, eyeTarget - w.stepHeight, eyeTarget + w.stepHeight);
    // Keeps the eye 2 cm below the top of the capsule, and so out of a ceiling it touches.
    w.viewHeight = std::min(w.viewHeight, eyeTarget + w.headClearance - 0.02f);

    const float moved[3] = {w.feet[0] - before[0], w.feet[1] - before[1], w.feet[2] - before[2]};
    w.atRest = w.grounded && length3(moved) < 1e-5f && w.viewHeight == eyeTarget && L < 1e-4f;
    if (stats) {
        totals.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        *stats = totals;
    }
}

}  // namespace walk
