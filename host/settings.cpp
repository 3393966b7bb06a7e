/*
 * Reads each control's current value from the checked-out parameter records according to the
 * control's kind, and passes the collected values to the shared controls resolver.
 */
#include "host/settings.h"

#include <cstring>

#include "controls/settings.h"
#include "hostapi/ae_suites.h"

namespace ostra::effect {

ScatterSettings ResolveSettings(const PF_ParamDef params[kNumParams]) {
  controls::ControlValues v;
  for (const controls::Control& c : controls::kControls) {
    const PF_ParamDef& p = params[c.id];
    switch (c.kind) {
      case controls::Kind::kIntSlider:
        v[c.id] = p.u.sd.value;
        break;
      case controls::Kind::kFloatSlider:
        v[c.id] = p.u.fs_d.value;
        break;
      case controls::Kind::kPopup: {
        PF_PopupDef pd;
        // Popup and checkbox records sit in the union only as raw bytes, so they are copied into
        // typed structs before their value is read.
        std::memcpy(&pd, p.u.pd, sizeof(pd));
        v[c.id] = pd.value;
        break;
      }
      case controls::Kind::kCheckbox: {
        PF_CheckBoxDef cd;
        std::memcpy(&cd, p.u.bd, sizeof(cd));
        v[c.id] = cd.value;
        break;
      }
      // Layer controls carry pixels rather than values, so they add nothing to v.
      case controls::Kind::kLayer:
        break;
    }
  }
  return controls::ResolveSettings(v);
}

}  // namespace ostra::effect
