#!/bin/bash
cd '/tmp/trend-fixture-ohcEil/site'
'/tmp/trend-fixture-ohcEil/site/trm_trend_csv_age' "$@"
