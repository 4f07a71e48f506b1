/* Controls of the video services for tests only. */
#ifndef VFW_VFW_TESTING_H
#define VFW_VFW_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the largest RIFF written (0: back to VFW_MAX_FILE_BYTES), so that
 * files of several RIFFs can be made small. */
void vfwTest_setMaxFileBytes(uint64_t bytes);

#ifdef __cplusplus
}
#endif

#endif
