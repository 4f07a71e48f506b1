/* A program outside the project, built against the installed package: loads
 * every module the package lists and converts a TIFF to JPEG through the
 * raster module's exports.   usage: outside IN.tif OUT.jpg */
#include <stdio.h>
#include <string.h>

#include "quillhost/testing.h"
#include "rasterio/imagedlm.h"

#ifndef QH_MODULES
#error "QH_MODULES: the package's module list, separated by spaces or semicolons"
#endif

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: outside IN.tif OUT.jpg\n");
        return 2;
    }
    char list[512];
    snprintf(list, sizeof list, "%s", QH_MODULES);
    int loaded = 0;
    for (char *name = strtok(list, " ;"); name; name = strtok(NULL, " ;")) {
        const QhModule *m = qhModule_load(name, NULL);
        if (!m) {
            fprintf(stderr, "outside: cannot load %s: %s\n", name, qhModule_lastError());
            return 1;
        }
        printf("module %s from %s: initialize %d\n", m->name, m->path, (int)m->initResult);
        loaded++;
    }
    uint8_t *rgb = NULL;
    ImageSize size = {0, 0};
    int32_t st = imageDLM_readFileToRGB(&rgb, &size, argv[1], IMAGETYPE_TIFF, NULL, NULL);
    if (st != 0) {
        fprintf(stderr, "outside: reading %s: status %d\n", argv[1], (int)st);
        return 1;
    }
    st = imageDLM_extCreateFileFromRGB(argv[2], IMAGETYPE_JPEG, COLORMODE_RGB, &size, rgb, 95, NULL);
    imageDLM_freeImage(rgb, &size, IMAGEFMT_RGBROWS);
    if (st != 0) {
        fprintf(stderr, "outside: writing %s: status %d\n", argv[2], (int)st);
        return 1;
    }
    printf("%d modules; %s (%d x %d) -> %s\n", loaded, argv[1], (int)size.x, (int)size.y, argv[2]);
    return 0;
}
