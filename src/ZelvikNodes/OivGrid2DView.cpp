#include <ZelvikNodes/OivGrid2DView.h>
