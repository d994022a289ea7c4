#pragma once
// Three-component vectors carried by the shared records (points, directions,
// colours). Plain values; the maths beyond what the records need lives with
// the code that uses it.

#include <cmath>

template <typename T>
struct Vector3 {
    T x = 0;
    T y = 0;
    T z = 0;

    friend bool operator==(const Vector3&, const Vector3&) = default;
    friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
    friend Vector3 operator*(Vector3 a, T s) { return {a.x * s, a.y * s, a.z * s}; }
    friend Vector3 operator*(T s, Vector3 a) { return {s * a.x, s * a.y, s * a.z}; }
    friend Vector3 operator/(Vector3 a, T s) { return {a.x / s, a.y / s, a.z / s}; }
};

using Vec3f = Vector3<float>;
using Vec3d = Vector3<double>;

namespace vec3 {

template <typename T>
T dot(Vector3<T> a, Vector3<T> b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

template <typename T>
Vector3<T> cross(Vector3<T> a, Vector3<T> b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <typename T>
T length(Vector3<T> a) { return std::sqrt(dot(a, a)); }

// The unit vector along `a`, or the zero vector when `a` has no length.
template <typename T>
Vector3<T> normalize(Vector3<T> a) {
    const T len = length(a);
    return len > 0 ? a / len : Vector3<T>{};
}

}  // namespace vec3
