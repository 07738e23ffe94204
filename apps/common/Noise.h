#ifndef ZELVIK_APPS_NOISE_H
#define ZELVIK_APPS_NOISE_H

#include <cmath>
#include <cstdint>

namespace zelvik_apps {

// Smooth value noise in [-1, 1] on an integer lattice, deterministic for a given seed.
inline float latticeValue(int32_t x, int32_t y, uint32_t seed)
{
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return float(h & 0xffffffu) / float(0x7fffff) - 1.f;
}

inline float valueNoise(float x, float y, uint32_t seed)
{
  const float fx = std::floor(x), fy = std::floor(y);
  const int32_t ix = int32_t(fx), iy = int32_t(fy);
  float u = x - fx, v = y - fy;
  u = u * u * (3.f - 2.f * u);
  v = v * v * (3.f - 2.f * v);
  const float a = latticeValue(ix, iy, seed), b = latticeValue(ix + 1, iy, seed);
  const float c = latticeValue(ix, iy + 1, seed), d = latticeValue(ix + 1, iy + 1, seed);
  return (a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v;
}

// Fractal sum of `octaves` layers, each twice the frequency and half the amplitude.
inline float fbm(float x, float y, int octaves, uint32_t seed)
{
  float sum = 0.f, amplitude = 0.5f;
  for (int o = 0; o < octaves; ++o) {
    sum += amplitude * valueNoise(x, y, seed + uint32_t(o));
    x = x * 2.03f + 17.1f;
    y = y * 2.03f - 9.7f;
    amplitude *= 0.5f;
  }
  return sum;
}

// Sharp crests where the noise crosses zero, in [0, 1].
inline float ridged(float x, float y, int octaves, uint32_t seed)
{
  float sum = 0.f, amplitude = 0.5f, weight = 1.f;
  for (int o = 0; o < octaves; ++o) {
    float n = 1.f - std::fabs(valueNoise(x, y, seed + 101u + uint32_t(o)));
    n *= n * weight;
    weight = n > 1.f ? 1.f : n;
    sum += amplitude * n;
    x = x * 2.1f + 3.3f;
    y = y * 2.1f + 7.9f;
    amplitude *= 0.5f;
  }
  return sum;
}

} // namespace zelvik_apps

#endif
