/* The pen-table view filter's exports: what the host calls while a pen table
 * is in force, and the variables through which the table's owner application
 * hands the table over (host records: quillhost/viewfilter.h). */
#ifndef PENTABLE_PENTABLE_H
#define PENTABLE_PENTABLE_H

#include <stdint.h>

#include "quillhost/element.h"
#include "quillhost/host.h"
#include "quillhost/viewfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version the filter's records belong to. */
#define PENTABLE_INTERFACE_VERSION 1360

/* Filled by the owner application. */
QH_EXPORT extern KelFunction gReplaceTextElementOffset;  /* fn(&descr, newText, file) */
QH_EXPORT extern KelFunction gAddLineStyleLinkageOffset; /* fn(&descr, PenLineStyleArgument *, file) */
QH_EXPORT extern DlmGlobals dlmGlobals;                  /* the filter changes cellState */
QH_EXPORT extern KelDesc *gPenTableKelDesc;
QH_EXPORT extern char viewSpec[KEL_VIEWSPEC_BYTES];      /* the host's; never read here */
/* Set by initialize. */
QH_EXPORT extern int32_t vsdlmId;
QH_EXPORT extern int32_t gVersion;

/* Stores id and version and returns 0 when version is the interface
 * version; otherwise reports it and returns -1. The first two arguments are
 * not used. */
QH_EXPORT int32_t initialize(intptr_t unused1, intptr_t unused2, int32_t id, int32_t version);

/* Filters one element before the host draws it (*descriptor may be
 * replaced). 0 draw as it now is, 1 do not draw, 2 deferred with
 * *priorityOut set; other values are a section's action or an element
 * entry's result. */
QH_EXPORT int32_t vsdlm_viewFilter(intptr_t unused1, intptr_t unused2, intptr_t hostValue,
                                   const KelFileInfo *fileInfo, intptr_t unused5,
                                   int32_t *priorityOut, ElementDescr **descriptor,
                                   int32_t deferAllowed);

/* 0 when the first section the element matches drops it, else 1 (the
 * element may be located). Changes nothing. */
QH_EXPORT int32_t vsdlm_locateFilterElement(const ElementDescr *element, int32_t fileNumber,
                                            int32_t filePosition, const DlmGlobals *globals);

#ifdef __cplusplus
}
#endif

#endif
