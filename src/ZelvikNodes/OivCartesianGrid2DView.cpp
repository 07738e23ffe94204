#include <ZelvikNodes/OivCartesianGrid2DView.h>
