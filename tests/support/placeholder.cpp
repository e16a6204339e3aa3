// Defines a single global integer set to zero.
int placeholder_support = 0;
