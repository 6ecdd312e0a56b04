/* The stand-in host implementation lands here. */
