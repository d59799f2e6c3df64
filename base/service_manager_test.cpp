#include "base/service_manager.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemdUnit, FailureActionsBecomeRestartsWithinTheResetPeriod) {
  const ServiceDefinition definition{"GalvornSrv", "Galvorn 100%", "Le serveur", "/opt/gal vorn/srv$x\"",
                                     86400, {60000, 60000, 60000}};
  EXPECT_EQ(*SystemdUnitText(definition),
            "# Le serveur\n[Unit]\nDescription=Galvorn 100%%\nStartLimitIntervalSec=86400\nStartLimitBurst=4\n"
            "\n[Service]\nType=simple\nUser=root\nExecStart=\"/opt/gal vorn/srv$$x\\\"\"\n"
            "Restart=on-failure\nRestartSec=60000ms\n\n[Install]\nWantedBy=multi-user.target\n");
  const ServiceDefinition plain{"s", "s", "", "/bin/s", 0, {}};
  const std::string unit = *SystemdUnitText(plain);
  EXPECT_NE(unit.find("StartLimitIntervalSec=infinity\nStartLimitBurst=1\n"), std::string::npos);
  EXPECT_NE(unit.find("Restart=no\n"), std::string::npos);
}

TEST(SystemdUnit, FieldsThatWouldBreakTheUnitAreRefused) {
  const ServiceDefinition good{"s", "d", "t", "/bin/s", 0, {}};
  ASSERT_TRUE(SystemdUnitText(good));
  for (const char* name : {"", "a b", "../x", "a/b", "x\n"}) {
    ServiceDefinition d = good;
    d.name = name;
    EXPECT_FALSE(SystemdUnitText(d)) << name;
  }
  ServiceDefinition d = good;
  d.displayName = "x\nExecStartPre=/bin/evil";
  EXPECT_FALSE(SystemdUnitText(d));
  d = good;
  d.description = "x\r";
  EXPECT_FALSE(SystemdUnitText(d));
  d = good;
  d.programPath = "relative/srv";
  EXPECT_FALSE(SystemdUnitText(d));
}

}  // namespace
