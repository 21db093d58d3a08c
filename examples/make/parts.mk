# A tree `big` in parts, to add to examples/make/Makefile (GNU make 4.3 for the
# grouped target `&:`); PARTS_FORM=seed for seed units.
PARTS_FORM ?= table
PART_SIZE ?= 4096
BIG_PARTS := $(shell mkdir -p gen && $(AMBERGEL_DEPS) plan $(PARTS_FORM) $(PART_SIZE) big gen/big.plan gen/big.resize big_part big gen)
# BIG_PARTS: the parts' unit stems, as the companion names them, in the order
# their compiles should start (none where the tree stays one unit).
# The unit files that must exist: FORCE where one is missing.
missing = $(if $(filter-out $(wildcard $(1)),$(1)),FORCE)

app: gen/_big.o $(foreach p,$(BIG_PARTS),gen/_$(p).o)
main.o: gen/_big.hpp
gen/_big.o: $(foreach p,$(BIG_PARTS),gen/_$(p).hpp)

ifeq ($(BIG_PARTS),)
gen/_big.cpp gen/_big.hpp: gen/big.stamp ;
gen/big.stamp: gen/big.tree $(call missing,gen/_big.cpp gen/_big.hpp)
	$(if $(filter table,$(PARTS_FORM)),$(AMBERGEL_DEPS) unit -s --name big,$(AMBERGEL) -s) big gen
	touch $@
gen/big.tree: FORCE
	@mkdir -p gen && $(AMBERGEL_DEPS) stamp --form $(PARTS_FORM) --part-size $(PART_SIZE) gen/big.resize $@ big
else
gen/_big.cpp gen/_big.hpp $(foreach p,$(BIG_PARTS),gen/$(p).stamp) &: FORCE
	$(AMBERGEL_DEPS) partition gen/big.plan big gen
define big_part
gen/_$(1).cpp gen/_$(1).hpp: gen/$(1).done ;
gen/$(1).done: gen/$(1).stamp $$(call missing,gen/_$(1).cpp gen/_$(1).hpp)
	$$(AMBERGEL_DEPS) part -s gen/big.plan big gen $(1)
	touch $$@
endef
$(foreach p,$(BIG_PARTS),$(eval $(call big_part,$(p))))
endif
