// The movie library entry point is added here.
