# A tree `big` in parts, to add to examples/make/Makefile (GNU make 4.3 for the
# grouped target `&:`); PARTS_FORM=seed for seed units.
PARTS_FORM ?= table
PART_SIZE ?= 4096
BIG_PARTS := $(shell mkdir -p gen && $(AMBERGEL_DEPS) plan $(PARTS_FORM) $(PART_SIZE) big gen/big.plan gen/big.resize big_part big gen)
# The unit files that must exist: FORCE where one is missing.
missing = $(if $(filter-out $(wildcard $(1)),$(1)),FORCE)

app: gen/_big.o $(foreach n,$(BIG_PARTS),gen/_big_part$(n).o)
main.o: gen/_big.hpp
gen/_big.o: $(foreach n,$(BIG_PARTS),gen/_big_part$(n).hpp)

ifeq ($(BIG_PARTS),)
gen/_big.cpp gen/_big.hpp: gen/big.stamp ;
gen/big.stamp: gen/big.tree $(call missing,gen/_big.cpp gen/_big.hpp)
	$(if $(filter table,$(PARTS_FORM)),$(AMBERGEL_DEPS) unit -s --name big,$(AMBERGEL) -s) big gen
	touch $@
gen/big.tree: FORCE
	@mkdir -p gen && $(AMBERGEL_DEPS) stamp --form $(PARTS_FORM) --part-size $(PART_SIZE) gen/big.resize $@ big
else
gen/_big.cpp gen/_big.hpp $(foreach n,$(BIG_PARTS),gen/big_part$(n).stamp) &: FORCE
	$(AMBERGEL_DEPS) partition gen/big.plan big gen
define big_part
gen/_big_part$(1).cpp gen/_big_part$(1).hpp: gen/big_part$(1).done ;
gen/big_part$(1).done: gen/big_part$(1).stamp $$(call missing,gen/_big_part$(1).cpp gen/_big_part$(1).hpp)
	$$(AMBERGEL_DEPS) part -s gen/big.plan big gen $(1)
	touch $$@
endef
$(foreach n,$(BIG_PARTS),$(eval $(call big_part,$(n))))
endif
