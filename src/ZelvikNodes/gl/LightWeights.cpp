/*
 * Computes how strongly the active lights can make a shape's shading react to a change of its
 * normals, as separate horizontal and vertical weights. The model matrix is first tested for being
 * a similarity, then its inverse brings each directional light into object space, where the two
 * parts are measured and summed.
 */
#include "gl/LightWeights.h"

#include <Inventor/SbLinear.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoLightElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoDirectionalLight.h>

#include <cmath>

namespace ZelvikGL {

namespace {

// Relative tolerance of the test for a rotation with a uniform scale.
const float SIMILARITY_TOLERANCE = 1e-3f;

bool isSimilarity(const SbMatrix& m)
{
  const SbVec3f rows[3] = {SbVec3f(m[0][0], m[0][1], m[0][2]), SbVec3f(m[1][0], m[1][1], m[1][2]),
                           SbVec3f(m[2][0], m[2][1], m[2][2])};
  const float scale = rows[0].sqrLength();
  // Written as a negated comparison so that a NaN is rejected along with a zero row.
  if (!(scale > 0.0f) || !std::isfinite(scale))
    return false;
  for (int a = 0; a < 3; ++a) {
    // Squared lengths are compared: a uniform scale of 2 gives 4 for each row, with 0.004 of play.
    if (std::fabs(rows[a].sqrLength() - scale) > SIMILARITY_TOLERANCE * scale)
      return false;
    if (std::fabs(rows[a].dot(rows[(a + 1) % 3])) > SIMILARITY_TOLERANCE * scale)
      return false;
  }
  return true;
}

} // namespace

bool lightWeights(SoState* state, float& weightH, float& weightV)
{
  weightH = weightV = 0.0f;
  if (SoLazyElement::getLightModel(state) == SoLazyElement::BASE_COLOR)
    return true;
  const SbMatrix& model = SoModelMatrixElement::get(state);
  // The weights are still 0 on this return, so only the result tells it from an unlit shape.
  if (!isSimilarity(model) ||
      !state->isElementEnabled(SoLightElement::getClassStackIndex()))
    return false;
  const SbMatrix toObject = model.inverse();
  const SoNodeList& lights = SoLightElement::getLights(state);
  for (int k = 0; k < lights.getLength(); ++k) {
    const SoLight* light = static_cast<const SoLight*>(lights[k]);
    if (!light->on.getValue())
      continue;
    // The magnitude keeps a negative intensity from cancelling another light's share.
    const float intensity = std::fabs(light->intensity.getValue());
    if (!light->isOfType(SoDirectionalLight::getClassTypeId())) {
      weightH += intensity;
      weightV += intensity;
      continue;
    }
    // The element keeps each light's model matrix: its direction in world space.
    SbVec3f world, object;
    SoLightElement::getMatrix(state, k).multDirMatrix(
      static_cast<const SoDirectionalLight*>(light)->direction.getValue(), world);
    toObject.multDirMatrix(world, object);
    const float length = object.length();
    if (!(length > 0.0f))
      continue;
    // Direction (3, 0, 4) at intensity 1 has length 5 and adds 0.6 here and 0.8 below.
    weightH += intensity * std::sqrt(object[0] * object[0] + object[1] * object[1]) / length;
    weightV += intensity * std::fabs(object[2]) / length;
  }
  return true;
}

} // namespace ZelvikGL
