// The library entry point and its process-wide objects are added here.
