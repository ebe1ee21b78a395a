#pragma once

// True inside a user namespace, where the kernel refuses to set the clock. In the
// initial namespace root could really set it; the sandbox maps a single id.
bool insideUserNamespace();
