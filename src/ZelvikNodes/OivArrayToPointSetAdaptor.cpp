#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
