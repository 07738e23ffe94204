#include <ZelvikNodes/OivPSBucket.h>
