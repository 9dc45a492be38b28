/*
 * Turns a filter type, frequency, gain and width into biquad or one-pole coefficients by closed
 * formulas, with no shared state. designRBJ fills a BiquadDesign directly; designOrvath picks
 * target gains and hands them to one of three solvers that match an analogue prototype at the
 * Nyquist frequency. Both leave a0 unscaled and check nothing, so normaliseBiquad has to follow.
 * designOnePole checks its own output.
 */
#include "Filters/FilterDesignMath.h"

#include "kernels/ZOFRAKernels.h"

#include <cmath>

namespace mqd {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPiSquared = 9.869604401089358;
// 2 times pi squared (19.74), not the square of 2 pi (39.48).
constexpr double kTwoPiSquared = 19.739208802178716;
constexpr double kPiFourth = 97.40909103400243;
constexpr double kOneOverTwoPi = 0.15915494309189535;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kSqrtHalf = 0.7071067811865476;

// Target gains of a peaking or band-pass design.
struct Targets {
    double G0;  // gain at DC
    double G;   // gain at the centre
    double GB2; // squared gain at the band edges
};

// For bells the band edges sit at half the peak's decibels: g = 4 gives an edge gain of 2, so GB2
// is 4. Band-passes have no gain at DC, a peak of 1 and a squared edge gain of 0.5.
Targets orvathTargets(int32_t type, double g) {
    if (type <= 2) {
        // A bell of exactly 0 dB would divide by zero: it becomes a bell of -0.0087 dB.
        const double gp = std::fabs(g - 1.0) < 0.001 ? 0.999 : g;
        return {1.0, gp, std::sqrt(gp) * std::sqrt(gp)};
    }
    return {0.0, 1.0, kSqrtHalf * kSqrtHalf};
}

// Lower-edge design: the prototype's Nyquist gain is taken with the centre at w0 and the lower band
// edge at w1 and imposed on the digital filter.
void designLowerEdge(const Targets& t, double s, double down, BiquadDesign& out) {
    const double G0 = t.G0, G = t.G, GB2 = t.GB2;
    const double G02 = G0 * G0, G2 = G * G;
    // The cap keeps the arguments of both tangents below pi / 2, where they have a pole; at s =
    // 0.49 they are about 1.539 and 1.509.
    const double w0 = kTwoPi * std::fmin(0.49000000953674316, s);
    const double w1 = kTwoPi * std::fmin(0.47999998927116394, s * down);
    const double w02 = w0 * w0, w12 = w1 * w1;
    const double w04 = w02 * w02, w14 = w12 * w12;

    // g1 is the prototype's squared gain at pi radians, a weighted mean of GB2, G02 and G2.
    const double Q1 = kTwoPiSquared * w12 * (G2 - G02) * w02;
    const double Q2 = (GB2 - G2) * w12 * (w04 + kPiFourth);
    const double Q3 = (G02 - GB2) * kPiSquared * (w14 + w04);
    const double g1 = (GB2 * Q1 + G02 * Q2 + G2 * Q3) / (Q1 + Q2 + Q3);
    const double G1 = std::sqrt(g1);

    const double tn = std::tan(w0 / 2.0);
    const double t2 = tn * tn;
    const double q = std::tan(w02 * kOneOverTwoPi);
    const double q2 = q * q;

    const double R = 1.0 / ((G2 - G02) * q2);
    const double W = std::sqrt((G2 - g1) * (G2 - G02)) * std::fabs(q2 * R);
    const double V = t2 * W;
    const double K = t2 * (2.0 * (W - 1.0) - (G02 - g1) * t2 * R);
    const double Bn = std::sqrt((2.0 * G1 * (G0 - G1) - (G2 - G02) * V * (G02 - g1) * R) * V + g1 * K);
    const double sqrtK = std::sqrt(K);

    // Bn and sqrtK cancel in b0 + b2 and a0 + a2, so they cannot disturb the ends: the gain is 4 *
    // G0 * V / (4 * V) = G0 at DC and 4 * G1 / 4 = G1 at Nyquist. The other two solvers are built
    // the same way.
    out.b0 = G1 + Bn + G0 * V;
    out.b1 = 2.0 * (G0 * V - G1);
    out.b2 = G1 - Bn + G0 * V;
    out.a0 = 1.0 + sqrtK + V;
    out.a1 = 2.0 * (V - 1.0);
    out.a2 = 1.0 - sqrtK + V;
}

// Two-point design: the prototype's gains at the Nyquist frequency and at a quarter of the sample
// rate are both imposed on the digital filter.
void designTwoPoint(const Targets& t, double s, double down, BiquadDesign& out) {
    const double G0 = t.G0, G = t.G, GB2 = t.GB2;
    const double G02 = G0 * G0, G2 = G * G;
    double u = std::fmin(0.99, 2.0 * s);
    double v = std::fmin(0.98, s * down + s * down);
    // u is a fraction of Nyquist. At exactly 0.5, g2 would equal G2 and R would divide by zero.
    // Scaling both values moves 0.5 to 0.495 and keeps their ratio.
    if (std::fabs(u - 0.5) < 0.01) {
        u *= 0.99;
        v *= 0.99;
    }
    const double u2 = u * u, v2 = v * v;
    const double u4 = u2 * u2, v4 = v2 * v2;

    // The leading factors are (x^4 + u^4) / x^2 at x = 1 (Nyquist) and x = 0.5 (a quarter of the
    // sample rate). N0 and D0 do not depend on x, so both gains share them.
    const double X1 = (1.0 + u4) * (G2 - GB2) * v2;
    const double X2 = (4.0 * u4 + 0.25) * (G2 - GB2) * v2;
    const double N0 = G2 * (GB2 - G02) * (v4 + u4) + GB2 * 2.0 * u2 * v2 * (G02 - G2);
    const double D0 = (GB2 - G02) * (v4 + u4) + 2.0 * u2 * v2 * (G02 - G2);
    const double g1 = (N0 + G02 * X1) / (X1 + D0);
    const double g2 = (N0 + G02 * X2) / (D0 + X2);
    const double G1 = std::sqrt(g1);

    const double tn = std::tan(u * kHalfPi);
    const double t2 = tn * tn;
    const double t4 = t2 * t2;

    const double W = std::sqrt((G02 - G2) / (g1 - G2));
    const double R = 1.0 / ((g2 - G2) * (g1 - G2));
    const double Y = 2.0 * t2 * (g1 - G2);
    const double Z = (g2 - G2) * W * Y;
    const double P = (G02 - G2) * (g1 - g2) + t4 * (g1 - G2) * (G02 - g2);
    // At a quarter of the sample rate b0 - b2 = 2 * Bn and a0 - a2 = 2 * An, so these roots bring
    // the squared gain there to g2.
    const double Bn = std::sqrt(R * (G2 * P + g2 * (G2 - G02) * Y + G0 * G1 * Z));
    const double An = std::sqrt(R * (P + (G2 - G02) * Y + Z));

    out.b0 = G1 * W + G0 * t2 + Bn;
    out.b1 = 2.0 * (G0 * t2 - G1 * W);
    out.b2 = G1 * W + G0 * t2 - Bn;
    out.a0 = W + t2 + An;
    out.a1 = 2.0 * (t2 - W);
    out.a2 = W + t2 - An;
}

// Parametric equaliser with a prescribed Nyquist-frequency gain (the prototype's), centre f0 and
// bandwidth df in cycles per sample.
void designPrescribedNyquist(const Targets& t, double GB, double f0, double df, BiquadDesign& out) {
    const double G0 = t.G0, G = t.G;
    const double G02 = G0 * G0, G2 = G * G, GB2 = GB * GB;
    const double w0 = kTwoPi * f0;
    const double dw = kTwoPi * df;

    // Absolute differences let the same formulas serve boosts and cuts: a peak of 2 gives F00 = 1
    // and F = 2, a peak of 0.5 gives 0.5 and 0.25.
    const double F00 = std::fabs(GB2 - G02);
    const double F = std::fabs(G2 - GB2);
    const double G00 = std::fabs(G2 - G02);

    const double d = w0 * w0 - kPiSquared;
    const double d2 = d * d;
    const double G1 =
        std::sqrt((G02 * d2 * F + G2 * kPiSquared * F00 * dw * dw) / (d2 * F + kPiSquared * F00 * dw * dw));
    const double G12 = G1 * G1;

    const double G11 = std::fabs(G2 - G12);
    const double F11 = std::fabs(GB2 - G12);
    const double G01 = std::fabs(G2 - G0 * G1);
    const double F01 = std::fabs(GB2 - G0 * G1);

    const double tw = std::tan(w0 / 2.0);
    const double W2 = std::sqrt(G11 / G00) * (tw * tw);
    const double DW = (1.0 + std::sqrt(F00 / F11) * W2) * std::tan(dw / 2.0);

    const double C = F11 * DW * DW - 2.0 * W2 * (F01 - std::sqrt(F00 * F11));
    const double D = 2.0 * W2 * (G01 - std::sqrt(G00 * G11));
    const double A = std::sqrt((C + D) / F);
    const double B = std::sqrt((C * G2 + D * GB2) / F);

    out.b0 = G1 + G0 * W2 + B;
    out.b1 = -2.0 * (G1 - G0 * W2);
    out.b2 = G1 - B + G0 * W2;
    out.a0 = 1.0 + W2 + A;
    out.a1 = -2.0 * (1.0 - W2);
    out.a2 = 1.0 + W2 - A;
}

} // namespace

BiquadShape designRBJ(int32_t type, bool isQ, bool isType2, bool isInverted, double fs, double f, double g,
                      double bw, BiquadDesign& out) {
    // g is a linear gain; peaking and shelving filters reach A * A = g.
    const double A = std::sqrt(g);
    const double w0 = f * kTwoPi / fs;
    const double sn = std::sin(w0);
    const double cs = std::cos(w0);
    double alpha;
    double beta;
    // bw is a Q here and octaves in the other branch; both end with beta = 2 * sqrt(A) * alpha.
    if (isQ) {
        alpha = sn / (bw + bw);
        beta = sn * std::sqrt(A) / bw;
    } else {
        // The factor w0 / sn offsets the bilinear transform's narrowing of the band at high
        // frequencies; isType2 omits it. One octave then gives alpha = 0.3536 * sn, as a Q of
        // 1.414 would.
        const double U = isType2 ? bw * 0.5 * kLn2 : bw * 0.5 * w0 * kLn2 / sn;
        alpha = sn * std::sinh(U);
        beta = alpha * 2.0 * std::sqrt(A);
    }

    BiquadShape shape = BIQUAD_SHAPE_COMMON;
    double& b0 = out.b0;
    double& b1 = out.b1;
    double& b2 = out.b2;
    double& a0 = out.a0;
    double& a1 = out.a1;
    double& a2 = out.a2;
    // Denominator shared by all types but the shelves and the pole-radius all-pass.
    a0 = 1.0 + alpha;
    a1 = -2.0 * cs;
    a2 = 1.0 - alpha;

    const double P = A + 1.0;
    const double M = A - 1.0;
    const double Mc = (A - 1.0) * cs;
    const double Pc = (A + 1.0) * cs;

    switch (type) {
    case 0: // low-pass
        b0 = (1.0 - cs) * 0.5;
        b1 = 1.0 - cs;
        b2 = (1.0 - cs) * 0.5;
        shape = BIQUAD_SHAPE_LOWPASS;
        break;
    case 1: // high-pass
        b0 = (1.0 + cs) * 0.5;
        b1 = -1.0 - cs;
        b2 = (1.0 + cs) * 0.5;
        shape = BIQUAD_SHAPE_HIGHPASS;
        break;
    case 2: // band-pass, 0 dB peak
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        shape = BIQUAD_SHAPE_BANDPASS;
        break;
    case 3: // band-pass, peak gain Q
        b0 = 0.5 * sn;
        b1 = 0.0;
        b2 = -0.5 * sn;
        shape = BIQUAD_SHAPE_BANDPASS;
        break;
    case 4: // notch
        b0 = 1.0;
        b1 = -2.0 * cs;
        b2 = 1.0;
        shape = BIQUAD_SHAPE_NOTCH;
        break;
    case 5: // all-pass
        // The numerator is the denominator reversed, so the gain is 1 at every frequency.
        b0 = 1.0 - alpha;
        b1 = -2.0 * cs;
        b2 = 1.0 + alpha;
        break;
    case 6: // peaking
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cs;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a2 = 1.0 - alpha / A;
        break;
    case 7: // low shelf
        // beta cancels at both ends and shapes only the transition: the gain is g at DC and 1 at
        // Nyquist.
        b0 = A * (P - Mc + beta);
        b1 = 2.0 * A * (M - Pc);
        b2 = A * (P - Mc - beta);
        a0 = P + Mc + beta;
        a1 = -2.0 * (M + Pc);
        a2 = P + Mc - beta;
        break;
    case 8: // high shelf
        b0 = A * (P + Mc + beta);
        b1 = -2.0 * A * (M + Pc);
        b2 = A * (P + Mc - beta);
        a0 = P - Mc + beta;
        a1 = 2.0 * (M - Pc);
        a2 = P - Mc - beta;
        break;
    case 9: { // all-pass with poles at radius r and zeros at 1/r, written in polar form
        // bw is the pole radius here and must stay below 1 for stability; alpha and beta play no
        // part. A radius of 0 produces NaN, which normaliseBiquad reports.
        const double r = bw;
        const double r2 = r * r;
        const double csr = cs / r;
        const double snr = sn / r;
        b0 = r2;
        b1 = -2.0 * csr * r2;
        b2 = r2 * (csr * csr + snr * snr);
        a0 = 1.0;
        a1 = -2.0 * (cs * r);
        a2 = (cs * r) * (cs * r) + (sn * r) * (sn * r);
        break;
    }
    default: // 10: low-pass numerator minus high-pass numerator
        // (1 - cs) / 2 - (1 + cs) / 2 = -cs; the gain is 1 at DC and -1 at Nyquist.
        b0 = -cs;
        b1 = 2.0;
        b2 = -cs;
        break;
    }

    // Negating the whole numerator keeps its ratios, so the returned shape still holds.
    if (isInverted && (type == 0 || type == 1)) {
        b0 = -b0;
        b1 = -b1;
        b2 = -b2;
    }
    return shape;
}

void designOrvath(int32_t type, double fs, double f, double g, double bw, BiquadDesign& out) {
    const double s = f / fs;
    const double h = bw * 0.5;
    const double down = std::pow(0.5, h);
    const Targets t = orvathTargets(type, g);

    switch (type) {
    case 0:
    case 3:
        designLowerEdge(t, s, down, out);
        if (type == 3) {
            // The solver worked with a peak of 1, so the gain is applied here.
            out.b0 *= g;
            out.b1 *= g;
            out.b2 *= g;
        }
        break;
    case 1:
    case 4:
        designTwoPoint(t, s, down, out);
        break;
    case 2: {
        const double up = std::exp2(h);
        designPrescribedNyquist(t, std::sqrt(t.G), s, s * (up - down), out);
        break;
    }
    default: { // 5
        const double up = std::exp2(h);
        const double f0 = std::fmin(0.5, s);
        // The upper edge is capped at Nyquist: s = 0.4 with bw = 2 gives 0.5 - 0.2 = 0.3.
        designPrescribedNyquist(t, kSqrtHalf, f0, std::fmin(0.5, f0 * up) - f0 * down, out);
        break;
    }
    }
}

bool normaliseBiquad(const BiquadDesign& design, double out[5]) {
    // A zero a0 or the root of a negative number in the design surfaces here as infinity or NaN.
    // out is already overwritten when false is returned.
    out[0] = design.b0 / design.a0;
    out[1] = design.b1 / design.a0;
    out[2] = design.b2 / design.a0;
    out[3] = design.a1 / design.a0;
    out[4] = design.a2 / design.a0;
    for (int i = 0; i < 5; ++i) {
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

bool designOnePole(int32_t type, double fs, double f, double a[2], double b[1]) {
    const double w = f * kTwoPi / fs;
    const double sn = std::sin(w);
    const double cs = std::cos(w);
    const double alpha = ZOFRAOnePoleCoef(w);
    const double p = 1.0 - alpha;
    if (type == 0) {
        a[0] = alpha;
        a[1] = 0.0;
    } else if (type == 1) {
        a[0] = p;
        a[1] = -p;
    } else {
        // Numerator p * (1 - e^(-iw)) and denominator 1 - p * e^(-iw) share the imaginary part p *
        // sn. Dividing by their ratio sets the gain at f to 0.7079, whereas type 1 stays unscaled.
        const double re = p * (1.0 - cs);
        const double im = p * sn;
        const double dre = 1.0 - p * cs;
        const double magnitudeSquared = (re * re + im * im) / (dre * dre + im * im);
        const double C = 0.7079457843841379 / std::sqrt(magnitudeSquared);
        a[0] = p * C;
        a[1] = -p * C;
    }
    b[0] = -p;
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(b[0]);
}

} // namespace mqd
