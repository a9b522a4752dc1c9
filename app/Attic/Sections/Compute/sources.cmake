# The Compute section: the rules of endpoints, formats and provider names, the section's store, and
# its views (the key card and the provider tabs live one folder up, beside the other sections).
kivo_app_sources(EndpointRules.h EndpointRules.cpp)
