#pragma once
// The driver's objects, one header per object type; this one brings them all.
#include "reduvuze_ved/playwright/browser.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/browser_type.hpp"
#include "reduvuze_ved/playwright/cdp_session.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/locator.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/playwright/playwright.hpp"
#include "reduvuze_ved/playwright/remote_object.hpp"
#include "reduvuze_ved/playwright/types.hpp"
