#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
