#!/usr/bin/env bash
# Every module exports initialize and plain C functions only; no C++ symbol
# (which another module could interpose) leaves a module.
set -euo pipefail
LIB=$1
status=0
for m in rasterio renderer depthmesh glaccel animate automation pentable; do
  so="$LIB/lib$m.so"
  syms=$(nm -D --defined-only "$so" | awk '{print $3}')
  if ! grep -qx initialize <<<"$syms"; then echo "$m: no initialize"; status=1; fi
  cxx=$(grep '^_Z' <<<"$syms" || true)
  if [ -n "$cxx" ]; then echo "$m exports C++ symbols:"; echo "$cxx" | head; status=1; fi
done
# The automation bridge's exports, every one.
auto=$(nm -D --defined-only "$LIB/libautomation.so" | awk '{print $3}')
for e in initialize oleDLM_init oleDLM_term qlAuto_initAutomation oleDLM_protoBeginTable \
         oleDLM_protoAddFuncV oleDLM_protoAddCmdV oleDLM_protoAddEntryV oleDLM_protoAddConstV \
         oleDLM_protoAddObj oleDLM_protoAddObjProp oleDLM_protoAddObjFuncV oleDLM_protoAddObjCmdV \
         oleDLM_protoAddObjCollectionV oleDLM_protoEndTable oleDLM_unloadProtoTable \
         oleDLM_getClientKelDesc oleDLM_suspendThread oleDLM_resumeThread oleDLM_isAutomationThread \
         oleDLM_currTransFromThread oleDLM_pendingCadInput oleDLM_setCadInputState \
         oleDLM_setRuntimeError oleDLM_setString oleDLM_verifyObjects; do
  if ! grep -qx "$e" <<<"$auto"; then echo "automation: no export $e"; status=1; fi
done
# The view filter's functions and the variables its owner application fills.
syms=$(nm -D --defined-only "$LIB/libpentable.so" | awk '{print $3}')
for s in vsdlm_viewFilter vsdlm_locateFilterElement gReplaceTextElementOffset gAddLineStyleLinkageOffset \
         dlmGlobals vsdlmId gPenTableKelDesc viewSpec gVersion; do
  grep -qx "$s" <<<"$syms" || { echo "pentable: no $s"; status=1; }
done
# The accelerator's exports and data items, and the buffer wrappers it binds to.
syms=$(nm -D --defined-only "$LIB/libglaccel.so" | awk '{print $3}')
for s in installAcceleratorFuncs removeAcceleratorFuncs setview_setAccelerationStatus nativeUpdateHook \
         nativeWindowModifyHook nativeWindowScrollHook qlOpenGLOptions appRscFileHandle; do
  grep -qx "$s" <<<"$syms" || { echo "glaccel: no $s"; status=1; }
done
undef=$(nm -D --undefined-only "$LIB/libglaccel.so" | awk '{print $2}')
for s in __wrap_glDrawBuffer __wrap_glReadBuffer; do
  grep -qx "$s" <<<"$undef" || { echo "glaccel: does not call $s"; status=1; }
done
exit $status
