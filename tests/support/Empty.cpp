// Keeps korvan_test_support a library while its helpers are header-only.
