#pragma once
// The BSDFs the path tracer evaluates and samples, in the local frame of the shading normal
// (+z). A material row decodes into one `Bsdf` (docs/SHADING.md says how); the four models:
//
//   diffuse    Lambert.
//   layered    a reflection layer (GGX of roughness alpha, or a delta reflection when alpha
//              is 0) over a Lambert base. The layer reflects tint x F, with F the dielectric
//              Fresnel factor of index eta, or the constant tint when eta is 0; the base is
//              weighted by (1 - F(mu_o)) (1 - F(mu_i)) (reciprocal), or by 1 - max(tint).
//   conductor  GGX (or a delta reflection) with Schlick's Fresnel from F0 = tint.
//   glass      a smooth dielectric interface: reflection tint x F and refraction
//              transmission x (1 - F) / eta^2 (radiance scaling), eta relative to the side
//              the light travels into. With alpha > 0 a rough one (GGX normals), whose
//              reflection and refraction are non-delta lobes with a value and a density.
//
// With an energy table the GGX lobes add the multiple-scattering term of Kulla and Conty:
// F_ms (1 - E(mu_o)) (1 - E(mu_i)) / (pi (1 - E_avg)), which brings a white rough conductor
// to an albedo of 1 at every angle. Values are returned with the cosine of the incoming
// direction folded in (f |cos theta_i|), split into the diffuse and the glossy part so that
// lights can scale them separately.
//
// A material's BSDF record can extend these models: a metal share under the layered
// model's GGX lobe (metalness), a conductor colour towards grazing angles (edge), a clear
// coat over any non-glass model, a sheen under the coat (kernels/shading/sheen.h), and a rough
// glass interface. Their defaults leave the four
// models exactly as above. Header only.

#include <cmath>
#include <cstdint>

#include "kernels/shading/coat_fit.h"
#include "kernels/shading/ggx.h"
#include "kernels/shading/ggx_anisotropic.h"
#include "kernels/shading/ggx_energy.h"
#include "kernels/shading/sheen.h"
#include "kernels/shading/vec.h"

namespace shading {

enum BsdfModel : std::uint32_t { kModelDiffuse = 0, kModelLayered = 1, kModelConductor = 2, kModelGlass = 3 };

enum LobeBits : std::uint32_t {
    kLobeDiffuse = 1,       // Lambert
    kLobeGlossy = 2,        // GGX with its multiple-scattering term
    kLobeSpecular = 4,      // a delta lobe
    kLobeReflection = 8,
    kLobeTransmission = 16,
};

struct BsdfValue {
    V3 diffuse;
    V3 glossy;
    V3 sum() const { return diffuse + glossy; }
};

struct BsdfSample {
    bool valid = false;
    V3 wi;              // local frame
    V3 weightDiffuse;   // f |cos| / pdf of the diffuse part
    V3 weightGlossy;    // of the glossy or delta part
    float pdf = 0;      // density of the non-delta mixture at wi; 0 for a delta lobe
    std::uint32_t lobe = 0;
    V3 weight() const { return weightDiffuse + weightGlossy; }
    bool delta() const { return (lobe & kLobeSpecular) != 0; }
};

struct Bsdf {
    std::uint32_t model = kModelDiffuse;
    V3 diffuse;                     // Lambert albedo
    V3 tint;                        // reflection colour; the conductor's F0
    V3 transmission;                // glass
    float roughness = 0;            // perceptual roughness (alpha = roughness^2)
    float alpha = 0;                // GGX alpha, the energy table's axis; 0 makes the reflection a delta lobe
    float eta = 0;                  // layered: Fresnel index (0: constant); glass: relative index
    float alphaX = 0, alphaY = 0;   // anisotropic GGX along the frame's x and y (0: alpha both ways)
    const EnergyTable* energy = nullptr;  // multiple scattering when set and usable
    // Extensions from a BSDF record.
    float metalness = 0;            // layered: the share of a conductor of F0 metalF0 in the lobe
    V3 metalF0;
    V3 edge{1, 1, 1};               // conductors: the colour Schlick's curve bends to near grazing
    float coat = 0;                 // weight of a clear dielectric coat over the whole BSDF
    float coatEta = 1.5f;
    float coatAlpha = 0;            // GGX alpha of the coat; 0 is a smooth coat
    V3 coatColour{1, 1, 1};         // tints what passes through the coat (in and out)
    float coatAverage = 0;          // the coat's hemispherical albedo: set by prepareCoat()
    bool coatFitted = false;        // the coat's albedo from coatFit (kernels/shading/coat_fit.h)
    float coatFit[4] = {0, 0, 0, 0};
    // The coat's directional albedo at the last mu_o asked for (its bits; ~0: none yet):
    // evaluation, density and sampling at one hit ask for that one several times.
    mutable std::uint32_t coatKeptMu = ~0u;
    mutable float coatKeptAlbedo = 0;
    Sheen sheen;                    // over any non-glass model, under the coat

    // Lambert alone (no coat or sheen over it): what the light cache serves.
    bool pureDiffuse() const { return model == kModelDiffuse && !(coat > 0) && !sheen.on(); }
    // A rough glass interface: both its lobes have a value and a density (evalRoughGlass,
    // roughGlassPdf), so light samples and MIS can take them; hasNonDelta() leaves it out,
    // as the kernels that pass it like a delta lobe (the caustic photons) ask that.
    bool roughGlass() const { return model == kModelGlass && alpha > 0; }
    bool hasNonDelta() const {
        if (model == kModelDiffuse || sheen.on()) return true;
        if (coat > 0 && coatAlpha > 0 && model != kModelGlass) return true;
        if (model == kModelGlass) return false;
        if (model == kModelLayered) return true;
        return alpha > 0;
    }

    // --- pieces ----------------------------------------------------------------------

    float layerFresnel(float mu) const { return eta > 0 ? fresnelDielectric(mu, eta) : 1.0f; }
    bool hasEdge() const { return edge.x != 1 || edge.y != 1 || edge.z != 1; }
    // Schlick's conductor Fresnel, with an edge colour bent in by a term a mu (1 - mu)^6 that
    // makes the curve at mu = 1/7 (its least reflective region) the edge colour times Schlick's.
    static constexpr float kEdgeMu = 1.0f / 7.0f;
    static constexpr float kEdgeShape = kEdgeMu * 0.39656946f;  // mu (1 - mu)^6 at 1/7
    V3 edgeTerm(V3 f0) const {
        const V3 s = fresnelSchlick(f0, kEdgeMu);
        return s * (splat(1.0f) - V3{clamp01(edge.x), clamp01(edge.y), clamp01(edge.z)}) * (1.0f / kEdgeShape);
    }
    V3 conductorFresnel(V3 f0, float mu) const {
        const V3 f = fresnelSchlick(f0, mu);
        if (!hasEdge()) return f;
        const float m = clamp01(mu), q = 1 - m, q2 = q * q;
        const V3 r = f - edgeTerm(f0) * (m * q2 * q2 * q2);
        return V3{maxOf(r.x, 0.0f), maxOf(r.y, 0.0f), maxOf(r.z, 0.0f)};
    }
    // Hemispherical average of conductorFresnel: the edge term averages to a / 126.
    V3 conductorAverage(V3 f0) const {
        const V3 a = fresnelSchlickAverage(f0);
        return hasEdge() ? a - edgeTerm(f0) * (1.0f / 126.0f) : a;
    }
    // The layered lobe's reflectance: the layer, and the metal share beside it.
    V3 layerReflectance(float mu) const {
        const V3 r = tint * layerFresnel(mu);
        if (!(metalness > 0)) return r;
        return r * (1 - metalness) + conductorFresnel(metalF0, mu) * metalness;
    }
    // The scalar share of the base that the layer leaves.
    float baseWeight(float muO, float muI) const {
        if (eta > 0) return (1 - layerFresnel(muO)) * (1 - layerFresnel(muI));
        return 1 - clamp01(maxComponent(tint));
    }
    // (The energy table is the round lobe's: a stretched lobe is single scattering alone.)
    bool multiScatter() const { return energy && energy->usable() && alpha > 0 && !(alphaX > 0); }
    // The GGX lobe of the layer or conductor (the coat and rough glass are isotropic).
    bool anisotropic() const { return alphaX > 0; }
    float lobeD(V3 h) const { return anisotropic() ? ggxD(h, alphaX, alphaY) : ggxD(h, alpha); }
    float lobeG2(V3 o, V3 i) const { return anisotropic() ? ggxG2(o, i, alphaX, alphaY) : ggxG2(o, i, alpha); }
    float lobePdf(V3 o, V3 i) const {
        return anisotropic() ? ggxReflectionPdf(o, i, alphaX, alphaY) : ggxReflectionPdf(o, i, alpha);
    }
    V3 lobeNormal(V3 o, float u1, float u2) const {
        return anisotropic() ? ggxSampleVisibleNormal(o, alphaX, alphaY, u1, u2) : ggxSampleVisibleNormal(o, alpha, u1, u2);
    }
    // The multiple-scattering colour F_ms = F_avg^2 E_avg / (1 - F_avg (1 - E_avg)), with F_avg
    // the hemispherical average of the lobe's Fresnel colour (1 for a white conductor).
    V3 multiScatterColour(float eAvg) const {
        if (model == kModelConductor) return multiScatterOf(conductorAverage(tint), eAvg);
        const V3 layer = multiScatterOf(tint * (eta > 0 ? fresnelDielectricAverage(eta) : 1.0f), eAvg);
        if (!(metalness > 0)) return layer;
        return layer * (1 - metalness) + multiScatterOf(conductorAverage(metalF0), eAvg) * metalness;
    }
    static V3 multiScatterOf(V3 fAvg, float eAvg) {
        V3 out;
        const float* fa = &fAvg.x;
        float* po = &out.x;
        for (int k = 0; k < 3; ++k) {
            const float den = 1 - fa[k] * (1 - eAvg);
            po[k] = den > 0 ? fa[k] * fa[k] * eAvg / den : 0.0f;
        }
        return out;
    }
    // (1 - E(mu_o)) (1 - E(mu_i)) / (pi (1 - E_avg)) for the GGX lobe.
    float multiScatterShape(float muO, float muI) const {
        const float eAvg = energy->averageAt(alpha);
        const float eo = energy->directional(muO, alpha), ei = energy->directional(muI, alpha);
        const float den = kPi * (1 - eAvg);
        if (den <= 1e-6f) return 0.0f;
        return (1 - eo) * (1 - ei) / den;
    }
    // The single-scattering GGX term for reflection, times cos theta_i.
    V3 ggxReflection(V3 o, V3 i) const {
        const V3 h = normalize(o + i);
        const float d = lobeD(h), g = lobeG2(o, i);
        const float base = d * g / (4 * o.z);  // (D G2 / (4 mu_o mu_i)) mu_i
        const float oh = dot(o, h);
        if (model == kModelConductor) return conductorFresnel(tint, oh) * base;
        if (metalness > 0) return layerReflectance(oh) * base;
        return tint * (layerFresnel(oh) * base);
    }

    // --- evaluation ------------------------------------------------------------------

    // f |cos theta_i| of the non-delta lobes; o.z > 0. (Inlined: a value returned through
    // memory is stored narrow and read back wide, which stalls.)
    __attribute__((always_inline)) BsdfValue eval(V3 o, V3 i) const {
        if (!(coat > 0) || model == kModelGlass) return evalSheened(o, i);
        BsdfValue v;
        if (o.z <= 0 || i.z <= 0) return v;
        v = evalSheened(o, i);
        const V3 through = coatThrough(o.z, i.z);
        v.diffuse *= through * coatDiffuseScale();
        v.glossy *= through;
        if (coatAlpha > 0) v.glossy += splat(coatReflection(o, i));
        return v;
    }
    // The model with its sheen over it.
    __attribute__((always_inline)) BsdfValue evalSheened(V3 o, V3 i) const {
        if (!sheen.on()) return evalInner(o, i);
        BsdfValue v;
        if (o.z <= 0 || i.z <= 0) return v;
        v = evalInner(o, i);
        const float through = sheen.through(o.z, i.z);
        v.diffuse *= through * sheen.diffuseScale();
        v.glossy *= through;
        v.glossy += sheen.value(o, i);
        return v;
    }
    __attribute__((always_inline)) BsdfValue evalInner(V3 o, V3 i) const {
        BsdfValue v;
        if (model == kModelGlass) {
            if (alpha > 0) v.glossy = evalRoughGlass(o, i);
            return v;
        }
        if (o.z <= 0 || i.z <= 0) return v;
        switch (model) {
            case kModelDiffuse:
                v.diffuse = diffuse * (kInvPi * i.z);
                break;
            case kModelLayered:
                v.diffuse = diffuse * (kInvPi * i.z * baseWeight(o.z, i.z));
                if (metalness > 0) v.diffuse *= 1 - metalness;
                if (alpha > 0) {
                    v.glossy = ggxReflection(o, i);
                    if (multiScatter())
                        v.glossy += multiScatterColour(energy->averageAt(alpha)) *
                                    (multiScatterShape(o.z, i.z) * i.z);
                }
                break;
            case kModelConductor:
                if (alpha > 0) {
                    v.glossy = ggxReflection(o, i);
                    if (multiScatter())
                        v.glossy += multiScatterColour(energy->averageAt(alpha)) *
                                    (multiScatterShape(o.z, i.z) * i.z);
                }
                break;
            default:
                break;
        }
        return v;
    }

    // Lobe choice: the probabilities of the GGX (or delta) lobe, the cosine lobe (base and
    // multiple scattering), and for glass reflection against refraction.
    struct Choice {
        float specular = 0;  // the GGX or delta reflection
        float cosine = 0;    // Lambert and the multiple-scattering term, both cosine-sampled
    };
    Choice choice(float muO) const {
        Choice c;
        if (model == kModelDiffuse) {
            c.cosine = 1;
            return c;
        }
        float ws = 0, wc = 0;
        if (model == kModelLayered) {
            if (metalness > 0) {
                ws = luminance(layerReflectance(muO));
                wc = luminance(diffuse) * (1 - metalness) *
                     (eta > 0 ? 1 - layerFresnel(muO) : 1 - clamp01(maxComponent(tint)));
            } else {
                ws = luminance(tint) * layerFresnel(muO);
                wc = luminance(diffuse) * (eta > 0 ? 1 - layerFresnel(muO) : 1 - clamp01(maxComponent(tint)));
            }
        } else if (model == kModelConductor) {
            ws = luminance(conductorFresnel(tint, muO));
        }
        if (multiScatter()) {
            const float eo = energy->directional(muO, alpha);
            wc += luminance(multiScatterColour(energy->averageAt(alpha))) * (1 - eo);
            ws *= eo;
        }
        const float total = ws + wc;
        if (!(total > 0)) return c;
        c.specular = ws / total;
        c.cosine = wc / total;
        return c;
    }

    // Density of sample() producing i, over the non-delta lobes.
    float pdf(V3 o, V3 i) const {
        if (!(coat > 0) || model == kModelGlass) return pdfSheened(o, i);
        if (o.z <= 0 || i.z <= 0) return 0.0f;
        const float pc = coatChoice(o.z);
        float p = (1 - pc) * pdfSheened(o, i);
        if (coatAlpha > 0) p += pc * ggxReflectionPdf(o, i, coatAlpha);
        return p;
    }
    float pdfSheened(V3 o, V3 i) const {
        if (!sheen.on()) return pdfInner(o, i);
        if (o.z <= 0 || i.z <= 0) return 0.0f;
        const float ps = sheenChoice(o.z);
        return ps * cosineHemispherePdfLocal(i.z) + (1 - ps) * pdfInner(o, i);
    }
    float pdfInner(V3 o, V3 i) const {
        if (model == kModelGlass) return alpha > 0 ? roughGlassPdf(o, i) : 0.0f;
        if (o.z <= 0 || i.z <= 0) return 0.0f;
        return pdfInner(o, i, choice(o.z));
    }
    // The same with the lobe choice at o already made; o.z, i.z > 0, not glass.
    float pdfInner(V3 o, V3 i, const Choice& c) const {
        float p = c.cosine * cosineHemispherePdfLocal(i.z);
        if (alpha > 0 && model != kModelDiffuse) p += c.specular * lobePdf(o, i);
        return p;
    }
    static float cosineHemispherePdfLocal(float cosTheta) { return cosTheta > 0 ? cosTheta * kInvPi : 0.0f; }

    // --- sampling --------------------------------------------------------------------

    // u1, u2 place the direction and u3 chooses the lobe.
    // (Every return is the one object s, built in place: a copy of it would be read back
    // wide before its narrow stores had landed.)
    BsdfSample sample(V3 o, float u1, float u2, float u3) const {
        BsdfSample s;
        if (!(coat > 0) || model == kModelGlass) {
            sampleSheened(s, o, u1, u2, u3);
            return s;
        }
        if (o.z <= 0) return s;
        const float pc = coatChoice(o.z);
        if (u3 < pc) {
            if (coatAlpha <= 0) {
                s.wi = V3{-o.x, -o.y, o.z};
                s.weightGlossy = splat(coat * fresnelDielectric(o.z, coatEta) / pc);
                s.lobe = kLobeSpecular | kLobeReflection;
                s.valid = true;
                return s;
            }
            s.wi = reflect(o, ggxSampleVisibleNormal(o, coatAlpha, u1, u2));
            s.lobe = kLobeGlossy | kLobeReflection;
        } else {
            sampleSheened(s, o, u1, u2, (u3 - pc) / (1 - pc));
            if (!s.valid) return s;
            if (s.delta()) {
                // The inner delta reflection, through the coat both ways.
                const V3 through = coatThrough(o.z, s.wi.z) * (1.0f / (1 - pc));
                s.weightDiffuse *= through * coatDiffuseScale();
                s.weightGlossy *= through;
                s.valid = !isBlack(s.weight());
                return s;
            }
        }
        if (s.wi.z <= 0 || !((s.pdf = pdf(o, s.wi)) > 0)) {
            s = BsdfSample{};
            return s;
        }
        const BsdfValue v = eval(o, s.wi);
        s.weightDiffuse = v.diffuse * (1.0f / s.pdf);
        s.weightGlossy = v.glossy * (1.0f / s.pdf);
        s.valid = !isBlack(v.sum());
        return s;
    }

    // --- the coat ----------------------------------------------------------------------

    // The coat's directional albedo E(mu): c times its fit when it has one; else c F(mu) when
    // smooth and, when rough, a fixed four-point quadrature over its visible normals of
    // F(o.h) G2 / G1 (what sampling the lobe returns), so the function is deterministic.
    float coatAlbedo(float mu) const {
        if (coatFitted) return coat * fittedCoatAlbedo(coatFit, mu);
        if (coatAlpha <= 0) return coat * fresnelDielectric(mu, coatEta);
        static constexpr float kU1[4] = {0.125f, 0.375f, 0.625f, 0.875f};
        static constexpr float kU2[4] = {0.375f, 0.875f, 0.125f, 0.625f};
        const V3 o{safeSqrt(1 - mu * mu), 0.0f, mu};
        const float g1 = ggxG1(o, coatAlpha);
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
            const V3 h = ggxSampleVisibleNormal(o, coatAlpha, kU1[k], kU2[k]);
            const V3 i = reflect(o, h);
            if (i.z > 0) sum += fresnelDielectric(dot(o, h), coatEta) * ggxG2(o, i, coatAlpha) / g1;
        }
        return coat * sum * 0.25f;
    }
    // coatAlbedo(muO) for the view's mu_o, kept for the next asking at the same mu_o.
    float coatAlbedoAtView(float muO) const {
        const std::uint32_t bits = bitsOf(muO);
        if (bits != coatKeptMu) {
            coatKeptAlbedo = coatAlbedo(muO);
            coatKeptMu = bits;
        }
        return coatKeptAlbedo;
    }
    // Sets coatAverage = 2 int E(mu) mu dmu (the fit's own average; exact when smooth, an
    // eight-point rule when rough).
    void prepareCoat() {
        coatKeptMu = ~0u;  // the coat may be another one now
        if (coatFitted) {
            coatAverage = coat * fittedCoatAverage(coatFit);
            return;
        }
        if (coatAlpha <= 0) {
            coatAverage = coat * fresnelDielectricAverage(coatEta);
            return;
        }
        float sum = 0;
        for (int j = 0; j < 8; ++j) {
            const float mu = (j + 0.5f) * 0.125f;
            sum += coatAlbedo(mu) * mu;
        }
        coatAverage = 2 * sum * 0.125f;
    }
    // What the coat lets through to the BSDF below and back out: each way 1 - E(mu). The
    // diffuse part below also gets 1 / (1 - E_avg), the light the coat reflects back down
    // into it, so that a white Lambert base under the coat keeps all the light; glossy
    // lobes below, which send light back near their mirror direction, do not.
    V3 coatThrough(float muO, float muI) const {
        const float fo = coatAlbedoAtView(muO), fi = coatAlbedo(muI);
        const V3 colour = lerp(splat(1.0f), coatColour, coat);
        return colour * ((1 - fo) * (1 - fi));
    }
    float coatDiffuseScale() const {
        const float den = 1 - coatAverage;
        return 1.0f / (den > 1e-6f ? den : 1e-6f);
    }
    // The rough coat's GGX reflection times cos theta_i (white).
    float coatReflection(V3 o, V3 i) const {
        const V3 h = normalize(o + i);
        return coat * fresnelDielectric(dot(o, h), coatEta) * ggxD(h, coatAlpha) * ggxG2(o, i, coatAlpha) / (4 * o.z);
    }
    // The probability of sampling the coat: the square root of its reflectance at mu_o
    // against the square root of what it passes on, weighed by the inner BSDF's colour. The
    // roots even the split out, so that a faint coat gets more samples than its share of
    // the reflectance: a light in its sharp lobe is found almost only by the coat's own
    // samples (a light sample rarely falls in so narrow a lobe), while the base below takes
    // most of its light from light samples; in proportion to the reflectances a weak coat
    // over a dark base was sampled too seldom and the light it mirrors was the noisiest part
    // of the image.
    float coatChoice(float muO) const {
        const float f = coatAlbedoAtView(muO);
        const V3 inner = model == kModelConductor ? tint : model == kModelLayered ? diffuse + tint : diffuse;
        const float rest = (1 - f) * clamp01(luminance(inner * lerp(splat(1.0f), coatColour, coat)));
        const float a = safeSqrt(f), b = safeSqrt(rest);
        return a + b > 0 ? a / (a + b) : 1.0f;
    }

    // --- the sheen ---------------------------------------------------------------------

    // The colour of what lies below the sheen (or the coat), for their sampling choices.
    V3 innerColour() const { return model == kModelConductor ? tint : model == kModelLayered ? diffuse + tint : diffuse; }
    float sheenChoice(float muO) const { return sheen.choice(muO, innerColour()); }
    // The sheen's cosine lobe with its probability, else the model below, as sampleInner
    // fills s.
    void sampleSheened(BsdfSample& s, V3 o, float u1, float u2, float u3) const {
        if (!sheen.on() || model == kModelGlass) {
            sampleInner(s, o, u1, u2, u3);
            return;
        }
        if (o.z <= 0) return;
        const float ps = sheenChoice(o.z);
        if (u3 < ps) {
            s.wi = cosineHemisphereLocal(u1, u2);
            s.lobe = kLobeGlossy | kLobeReflection;
            if (s.wi.z <= 0 || !((s.pdf = pdf(o, s.wi)) > 0)) {
                s = BsdfSample{};
                return;
            }
            const BsdfValue v = eval(o, s.wi);
            s.weightDiffuse = v.diffuse * (1.0f / s.pdf);
            s.weightGlossy = v.glossy * (1.0f / s.pdf);
            s.valid = !isBlack(v.sum());
            return;
        }
        sampleInner(s, o, u1, u2, (u3 - ps) / (1 - ps));
        if (!s.valid || !s.delta()) return;
        // The inner delta reflection, through the sheen both ways.
        const float through = sheen.through(o.z, s.wi.z) * (1.0f / (1 - ps));
        s.weightDiffuse *= through * sheen.diffuseScale();
        s.weightGlossy *= through;
        s.valid = !isBlack(s.weight());
    }

    // Fills s, which arrives as a default BsdfSample.
    void sampleInner(BsdfSample& s, V3 o, float u1, float u2, float u3) const {
        if (o.z <= 0) return;
        if (model == kModelGlass) {
            s = sampleGlass(o, u1, u2, u3);
            return;
        }
        const Choice c = choice(o.z);
        if (!(c.specular + c.cosine > 0)) return;
        if (u3 < c.specular) {
            if (alpha <= 0) {
                // Delta reflection.
                s.wi = V3{-o.x, -o.y, o.z};
                V3 r = model == kModelConductor ? conductorFresnel(tint, o.z)
                       : metalness > 0           ? layerReflectance(o.z)
                                                 : tint * layerFresnel(o.z);
                s.weightGlossy = r * (1.0f / c.specular);
                s.pdf = 0;
                s.lobe = kLobeSpecular | kLobeReflection;
                s.valid = !isBlack(r);
                return;
            }
            const V3 h = lobeNormal(o, u1, u2);
            s.wi = reflect(o, h);
            s.lobe = kLobeGlossy | kLobeReflection;
        } else {
            s.wi = cosineHemisphereLocal(u1, u2);
            s.lobe = (model == kModelConductor ? kLobeGlossy : kLobeDiffuse) | kLobeReflection;
        }
        if (s.wi.z <= 0) return;
        s.pdf = coat > 0 || sheen.on() ? pdf(o, s.wi) : pdfInner(o, s.wi, c);
        if (!(s.pdf > 0)) return;
        const BsdfValue v = eval(o, s.wi);
        s.weightDiffuse = v.diffuse * (1.0f / s.pdf);
        s.weightGlossy = v.glossy * (1.0f / s.pdf);
        s.valid = !isBlack(v.sum());
    }

    // sample() of the diffuse model without a coat, its direction from cosineHemisphereLocal()
    // worked out beforehand (the lobe number is not read: the one lobe is always chosen).
    // (Inlined: a sample returned through memory is stored narrow and read back wide.)
    __attribute__((always_inline)) BsdfSample sampleLambert(V3 o, V3 wi) const {
        BsdfSample s;
        if (o.z <= 0) return s;
        const Choice c = choice(o.z);
        if (!(c.specular + c.cosine > 0)) return s;
        s.wi = wi;
        s.lobe = kLobeDiffuse | kLobeReflection;
        if (s.wi.z <= 0) return s;
        s.pdf = pdfInner(o, s.wi, c);
        if (!(s.pdf > 0)) return s;
        const BsdfValue v = eval(o, s.wi);
        s.weightDiffuse = v.diffuse * (1.0f / s.pdf);
        s.weightGlossy = v.glossy * (1.0f / s.pdf);
        s.valid = !isBlack(v.sum());
        return s;
    }

    static V3 cosineHemisphereLocal(float u1, float u2) {
        const float a = 2 * u1 - 1, b = 2 * u2 - 1;
        float r = 0, phi = 0;
        if (a != 0 || b != 0) {
            if (a * a > b * b) {
                r = a;
                phi = (kPi / 4) * (b / a);
            } else {
                r = b;
                phi = (kPi / 2) - (kPi / 4) * (a / b);
            }
        }
        const float x = r * std::cos(phi), y = r * std::sin(phi);
        return {x, y, safeSqrt(1 - x * x - y * y)};
    }

    // Smooth glass: reflect with the probability of the reflected share. With alpha > 0 the
    // interface is rough: a visible GGX normal is sampled and the light reflects off or
    // refracts through it, weighted by the masking of the way out (G2 / G1); the sample's
    // density is roughGlassPdf's (a refraction at eta = 1 goes straight on: a delta lobe).
    BsdfSample sampleGlass(V3 o, float u1, float u2, float u) const {
        if (alpha > 0) return sampleRoughGlass(o, u1, u2, u);
        BsdfSample s;
        const float f = fresnelDielectric(o.z, eta);
        const V3 r = tint * f;
        const V3 t = transmission * ((1 - f) / (eta * eta));
        // The choice leaves out the radiance scaling 1 / eta^2, which cancels between entering
        // and leaving: a white glass path then carries exactly its colour.
        const float wr = luminance(r), wt = luminance(transmission) * (1 - f);
        if (!(wr + wt > 0)) return s;
        const float pr = wr / (wr + wt);
        if (u < pr) {
            s.wi = V3{-o.x, -o.y, o.z};
            s.weightGlossy = r * (1.0f / pr);
            s.lobe = kLobeSpecular | kLobeReflection;
        } else {
            // Refraction: the transmitted direction on the other side of the interface.
            const float sin2T = (1 - o.z * o.z) / (eta * eta);
            if (sin2T >= 1) return s;  // total internal reflection has f = 1 and pr = 1
            const float cosT = std::sqrt(1 - sin2T);
            s.wi = normalize(V3{-o.x / eta, -o.y / eta, -cosT});
            s.weightGlossy = t * (1.0f / (1 - pr));
            s.lobe = kLobeSpecular | kLobeTransmission;
        }
        s.pdf = 0;
        s.valid = !isBlack(s.weightGlossy);
        return s;
    }
    BsdfSample sampleRoughGlass(V3 o, float u1, float u2, float u) const {
        BsdfSample s;
        const V3 h = ggxSampleVisibleNormal(o, alpha, u1, u2);
        const float oh = dot(o, h);
        if (!(oh > 0)) return s;
        const float f = fresnelDielectric(oh, eta);
        const float wr = luminance(tint) * f, wt = luminance(transmission) * (1 - f);
        if (!(wr + wt > 0)) return s;
        const float pr = wr / (wr + wt);
        const float g1 = ggxG1(o, alpha);
        if (u < pr) {
            s.wi = reflect(o, h);
            if (s.wi.z <= 0) return s;
            s.weightGlossy = tint * (f * ggxG2(o, s.wi, alpha) / g1 / pr);
            s.lobe = kLobeGlossy | kLobeReflection;
        } else {
            const float sin2T = (1 - oh * oh) / (eta * eta);
            if (sin2T >= 1) return s;
            const float cosT = std::sqrt(1 - sin2T);
            s.wi = normalize(o * (-1.0f / eta) + h * (oh / eta - cosT));
            if (s.wi.z >= 0) return s;
            const float g2 = ggxG2(o, V3{s.wi.x, s.wi.y, -s.wi.z}, alpha);
            s.weightGlossy = transmission * ((1 - f) / (eta * eta) * g2 / g1 / (1 - pr));
            s.lobe = (straightThrough() ? kLobeSpecular : kLobeGlossy) | kLobeTransmission;
        }
        s.pdf = s.delta() ? 0.0f : roughGlassPdf(o, s.wi);
        s.valid = !isBlack(s.weightGlossy);
        return s;
    }

    // At an index ratio this close to 1 a refraction leaves every normal straight on.
    bool straightThrough() const { return std::fabs(eta - 1) < 1e-3f; }
    // The rough interface's normal for the pair o, i (o.z > 0): the half vector of a
    // reflection (i.z > 0), or of a refraction (i.z < 0, o + eta i up to its sign); zero
    // where sampleRoughGlass cannot join the two (o or i on the wrong side of that normal).
    V3 roughGlassNormal(V3 o, V3 i) const {
        if (o.z <= 0 || i.z == 0) return V3{};
        V3 h = i.z > 0 ? o + i : o + i * eta;
        const float len2 = dot(h, h);
        if (!(len2 > 1e-20f)) return V3{};
        h = h * (1.0f / std::sqrt(len2));
        if (h.z < 0) h = -h;
        if (!(h.z > 0) || !(dot(o, h) > 0)) return V3{};
        if (i.z < 0 && !(dot(i, h) < 0)) return V3{};
        return h;
    }
    // Where sampleRoughGlass reflects at the normal h: the reflection's probability and
    // the Fresnel factor F(o.h); -1 where it takes neither lobe.
    float roughGlassReflectChance(float oh, float& f) const {
        f = fresnelDielectric(oh, eta);
        const float wr = luminance(tint) * f, wt = luminance(transmission) * (1 - f);
        return wr + wt > 0 ? wr / (wr + wt) : -1.0f;
    }
    // f |cos theta_i| of the rough interface, the value whose ratio to roughGlassPdf is
    // sampleRoughGlass's weight: reflection tint F D G2 / (4 mu_o); refraction
    // transmission (1 - F) D G2 (o.h) |i.h| / (mu_o (o.h + eta i.h)^2), the radiance
    // scaling 1 / eta^2 and the half vector's Jacobian eta^2 |i.h| / (o.h + eta i.h)^2
    // folded together.
    V3 evalRoughGlass(V3 o, V3 i) const {
        const V3 h = roughGlassNormal(o, i);
        if (!(h.z > 0)) return V3{};
        const float oh = dot(o, h);
        float f = 0;
        if (roughGlassReflectChance(oh, f) < 0) return V3{};
        const float d = ggxD(h, alpha);
        if (i.z > 0) return tint * (f * d * ggxG2(o, i, alpha) / (4 * o.z));
        if (straightThrough() || !(f < 1)) return V3{};
        const float ih = dot(i, h), den = oh + eta * ih;
        const float g2 = ggxG2(o, V3{i.x, i.y, -i.z}, alpha);
        return transmission * ((1 - f) * d * g2 * oh * -ih / (o.z * den * den));
    }
    // The density of sampleRoughGlass giving i: the visible normal's density G1 D (o.h) / mu_o
    // times the lobe's probability and the Jacobian from the normal to i (1 / (4 o.h) for
    // a reflection, eta^2 |i.h| / (o.h + eta i.h)^2 for a refraction).
    float roughGlassPdf(V3 o, V3 i) const {
        const V3 h = roughGlassNormal(o, i);
        if (!(h.z > 0)) return 0.0f;
        const float oh = dot(o, h);
        float f = 0;
        const float pr = roughGlassReflectChance(oh, f);
        if (pr < 0) return 0.0f;
        const float visible = ggxG1(o, alpha) * ggxD(h, alpha) / o.z;  // per unit o.h
        if (i.z > 0) return pr * visible * 0.25f;
        if (straightThrough() || !(f < 1)) return 0.0f;
        const float ih = dot(i, h), den = oh + eta * ih;
        return (1 - pr) * visible * oh * eta * eta * -ih / (den * den);
    }
};

}  // namespace shading
